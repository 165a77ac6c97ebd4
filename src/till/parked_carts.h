#pragma once

#include "pocketbase/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>

class ActionKey;
class Cart;
class QWidget;

// Parking a half-finished sale on the backend under a name and bringing it back later. Parked carts
// keep articles by internal number and amount, not prices: loading looks every article up again, so
// current prices and deposit links apply. These are the till's two actions; the till passes itself as
// the context of the dialogs and toasts, and its own operations as callbacks (plain functions that
// return their task).
namespace parked_carts {

// Empties the till's cart: aborts the cart's TSS transaction, clears the cart, focuses the input.
using ClearCart = std::function<QCoro::Task<void>()>;

// The parked-cart items of the cart: one per line that is not a deposit line, newest first, with
// "ean", "internalProductCode", "label", "amount" and, on return lines only, "isReturn": true.
pocketbase::Json itemsOf(const Cart& cart);

// "Warenkorb speichern": asks for a name, parks the cart, then empties the till through clearCart
// and tells so. A refused request is reported and leaves the cart (and its TSS transaction) as it was.
// parkAction is the till's own (used only while the till lives): parking the same cart under the same
// name again after a failure repeats the same action, so a lost answer never parks a second copy.
QCoro::Task<void> saveCart(QPointer<QWidget> till, QPointer<Cart> cart, ActionKey* parkAction,
                           ClearCart clearCart, std::function<void()> focusLookup);

// "Warenkorb laden": after a confirmation when the cart has lines, lets the cashier choose a parked
// cart, empties the till through clearCart, opens a TSS transaction for the loaded sale (a failure is
// reported, the cart is loaded anyway), looks every parked article up again (reporting the ones that
// are gone, one toast each), puts them into the cart in reverse order and deletes the parked copy.
QCoro::Task<void> loadCart(QPointer<QWidget> till, QPointer<Cart> cart, ClearCart clearCart);

} // namespace parked_carts
