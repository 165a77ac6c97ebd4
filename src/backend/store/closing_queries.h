#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace backend {

class Database;

// The SQL of the daily closing: which bookings a closing (or a span of open days) covers, and taking
// them into a closing.
namespace closing_queries {

// The bookings of one closing, or the open ones within a time span.
struct Scope {
    QString condition; // SQL with {t} for the table's alias and {time} for its time column
    QVariantMap binds;

    static Scope ofClosing(const QString& closingId);
    static Scope openBetween(const QDateTime& fromUtc, const QDateTime& toUtc);
    QString of(const QString& alias, const char* timeColumn) const;
    QString purchases(const QString& alias) const { return of(alias, "created"); }
};

// The purchases of the scope that sold a top-up at the terminal.
QSet<QString> topupPurchases(const Database& db, const Scope& scope);

struct AbortedReceipt {
    qint64 transactionNumber = 0;
    QString finishedAt;
};
// The fiscal transactions of the scope that were aborted: receipts of their own.
QList<AbortedReceipt> abortedReceipts(const Database& db, const Scope& scope);

struct AccountBooking {
    QString type;
    qint64 amountCents = 0;
    QString created;
};
// The account transactions of the scope.
QList<AccountBooking> accountBookings(const Database& db, const Scope& scope);

struct PurchaseTotal {
    QString id;
    QString created;
    qint64 totalCents = 0;
};
// Every purchase a closing took, with its time and total.
QList<PurchaseTotal> purchaseTotals(const Database& db, const QString& closingId);

// Gives every open booking to the closing (finished or aborted fiscal transactions; an open one waits
// for the closing after it ends).
void takeBookings(Database& db, const QString& closingId);

// A counter's current value (0 when never used).
qint64 counterValue(const Database& db, const QString& name);

} // namespace closing_queries

} // namespace backend
