#pragma once

#include "../store/record.h"
#include "cart_pricing.h"

#include <QString>
#include <optional>

namespace backend {

class FileStorage;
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

// A file written during a booking: removed again unless keep() is called after the commit, so a
// rolled-back booking leaves no invoice behind.
class PendingFile final {
public:
    PendingFile(FileStorage& files, const CollectionDef& collection, QString recordId, QString name);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    void keep() { m_files = nullptr; }

private:
    FileStorage* m_files;
    const CollectionDef* m_collection;
    QString m_recordId;
    QString m_name;
};

struct BookedPurchase {
    Record purchase;
    Record tssTransaction;
    PendingFile invoice;
};

// Books a paid sale: finishes its TSS transaction, writes the purchase (lines, total, group, card,
// TSS transaction, payment method, invoice number), the stock movements of the sold and returned
// articles with the products' new stock, and the invoice PDF in the purchase's "invoice" field.
// Moving money is the caller's part (a card payment books the group's account transaction).
class PurchaseBooking final {
public:
    explicit PurchaseBooking(ServerContext& context);

    // Refuses a TSS id that is unknown (invalid), finished (a conflict: the sale is booked already) or
    // aborted (a conflict). Run it first inside the booking's transaction, so a repeated request is told so
    // before any check that depends on the first booking (such as the balance).
    void checkTss(const QString& tssId) const;

    // Must run inside runBooking(); every write joins its transaction. After the commit the caller
    // calls invoice.keep() on the result.
    BookedPurchase book(const PurchaseOrder& order);

private:
    QString nextInvoiceNumber(const QDateTime& now) const;

    ServerContext& m_context;
};

} // namespace backend
