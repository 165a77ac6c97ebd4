#pragma once

#include "../store/record.h"
#include "cart_pricing.h"

#include <QString>
#include <optional>

namespace backend {

struct ServerContext;

enum class PaymentMethod {
    PaymentCard,  // a group's prepaid card
    CardTerminal, // the card terminal at the till
};
QString paymentMethodText(PaymentMethod method);

// Refuses (invalid "expectedGrossTotal") when the server's total differs from what the till showed.
void requireExpectedTotal(const PricedCart& cart, qint64 expectedTotalCents);

struct PurchaseOrder {
    PricedCart cart;
    QString tssId; // empty: the booking opens and finishes a TSS transaction itself
    PaymentMethod method = PaymentMethod::PaymentCard;
    std::optional<Record> group; // whose purchase it is; none for an anonymous terminal sale
    std::optional<Record> paymentCard;
    QString sumupTransactionId;
    QString userId;
};

// The purchase a repeated payment request booked already: the one whose field (such as
// "tss_transaction" or "sumup_transaction") holds key, when it is the same sale (the same lines at the
// same total). A repeat whose first answer was lost is then answered with that booking instead of being
// refused; a different sale under the same key finds none.
std::optional<Record> bookedRepeat(const RecordStore& store, const QString& field, const QString& key,
                                   const QString& cartText, qint64 expectedTotalCents);

struct BookedPurchase {
    Record purchase;
    Record tssTransaction;
};

// Books a paid sale: finishes its TSS transaction, writes the purchase (lines, total, group, card,
// TSS transaction, payment method, invoice number), the stock movements of the sold and returned
// articles with the products' new stock, and the invoice: its number and file name in the purchase,
// its content as a job that the InvoiceRenderer turns into the PDF after the commit.
// Moving money is the caller's part (a card payment books the group's account transaction).
class PurchaseBooking final {
public:
    explicit PurchaseBooking(ServerContext& context);

    // Refuses a TSS id that is unknown (invalid), finished (a conflict: the sale is booked already) or
    // aborted (a conflict). Run it first inside the booking's transaction, so a repeated request is told so
    // before any check that depends on the first booking (such as the balance).
    void checkTss(const QString& tssId) const;

    // Must run inside runBooking(); every write joins its transaction.
    BookedPurchase book(const PurchaseOrder& order);

private:
    QString nextInvoiceNumber(const QDateTime& now) const;

    ServerContext& m_context;
};

} // namespace backend
