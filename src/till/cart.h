#pragma once

#include "common/types.h"
#include "pocketbase/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// One line of the cart. Lines are identities: two lines of the same product are different lines.
// Only the Cart changes a line, so that deposit lines always follow their parent's amount.
class CartItem final {
public:
    CartItem(Product product, double amount, std::shared_ptr<const CartItem> parent, bool isReturn);
    Q_DISABLE_COPY_MOVE(CartItem)

    const Product& product() const { return m_product; }
    // Pieces, kilograms (priced by weight) or euros (priced by amount); 0 or negative on a return line.
    double amount() const { return m_amount; }
    // The line a deposit line belongs to; nullptr for every other line.
    const CartItem* parent() const { return m_parent.get(); }
    bool isDeposit() const { return m_parent != nullptr; }
    bool isReturn() const { return m_isReturn; }

    // amount × unit price in cents, computed exactly and rounded to the nearest cent with halves away
    // from zero (amounts count to the thousandth: a gram, a thousandth of a piece or euro).
    qint64 lineTotalCents() const;

private:
    friend class Cart;

    Product m_product;
    double m_amount;
    std::shared_ptr<const CartItem> m_parent;
    bool m_isReturn;
};

// The sale being built at the till: lines newest first, each line's deposit lines directly behind it,
// and the id of the TSS transaction opened for the sale. Emits changed() after every change.
class Cart final : public QObject {
    Q_OBJECT

public:
    using Line = std::shared_ptr<CartItem>;

    explicit Cart(QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(Cart)

    // Display order: index 0 is the line added last.
    const QList<Line>& items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype indexOf(const CartItem* line) const;

    const std::optional<QString>& tssId() const { return m_tssId; }
    void setTssId(std::optional<QString> tssId);

    // Adds a product. A repeated scan of a piece product merges into the newest line when that line
    // sells the same product and is no return; otherwise a new line (with its deposit lines) is added.
    void scan(const Product& product, double amount = 1.0);
    // Books a deposit return as a new negative line without deposit lines; never merged.
    void returnDeposit(const Product& product, double amount);
    // Deposit lines keep their amount; a return line takes −|amount|; other lines take the amount
    // and their deposit lines follow it. A line that is not in the cart is ignored.
    void updateAmount(const CartItem* line, double amount);
    // Removes a line with its deposit lines; deposit lines themselves cannot be removed.
    void remove(const CartItem* line);
    // Drops every line and the TSS id.
    void clear();

    qint64 totalCents() const;

    // The cart as the payment routes take it: one object per line that is not a deposit line, newest
    // first, with "ean", "internalProductCode", "amount" (always a real: 2.0) and, on return lines only,
    // "isReturn": true. Deposit lines are left out; the backend adds them from its own deposit links.
    pocketbase::Json toJson() const;
    // The JSON text of toJson(); std::nullopt for an empty cart, which cannot be paid.
    std::optional<QString> cartJson() const;

Q_SIGNALS:
    void changed();

private:
    void addDepositsFor(const Line& line, const CartItem* anchor);
    void syncDepositsFor(const Line& line);
    void removeDepositsOf(const CartItem* line);

    QList<Line> m_items;
    std::optional<QString> m_tssId;
};
