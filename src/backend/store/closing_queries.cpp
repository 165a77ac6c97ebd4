#include "closing_queries.h"

#include "database.h"
#include "record.h"

namespace backend::closing_queries {

Scope Scope::ofClosing(const QString& closingId) {
    Scope scope;
    scope.condition = QStringLiteral("{t}.\"closing\" = :scope_closing");
    scope.binds.insert(QStringLiteral(":scope_closing"), closingId);
    return scope;
}

Scope Scope::openBetween(const QDateTime& fromUtc, const QDateTime& toUtc) {
    Scope scope;
    scope.condition = QStringLiteral(
        "{t}.\"closing\" = '' AND {t}.\"{time}\" >= :scope_from AND {t}.\"{time}\" < :scope_to");
    scope.binds.insert(QStringLiteral(":scope_from"), formatTimestamp(fromUtc));
    scope.binds.insert(QStringLiteral(":scope_to"), formatTimestamp(toUtc));
    return scope;
}

QString Scope::of(const QString& alias, const char* timeColumn) const {
    QString out = condition;
    return out.replace(QStringLiteral("{t}"), alias)
        .replace(QStringLiteral("{time}"), QLatin1String(timeColumn));
}

QSet<QString> topupPurchases(const Database& db, const Scope& scope) {
    QSet<QString> out;
    Rows q = db.exec(
        QStringLiteral("SELECT a.\"purchase\" FROM \"account_transactions\" a JOIN \"purchases\" p ON "
                       "p.\"id\" = a.\"purchase\" WHERE %1 AND a.\"type\" = 'topup_ec'")
            .arg(scope.purchases(QStringLiteral("p"))),
        scope.binds);
    while (q.next())
        out.insert(q.value(0).toString());
    return out;
}

QList<AbortedReceipt> abortedReceipts(const Database& db, const Scope& scope) {
    QList<AbortedReceipt> out;
    Rows q = db.exec(
        QStringLiteral("SELECT CAST(json_extract(\"device_data\", '$.transaction_number') AS INTEGER), "
                       "\"finished_at\" FROM \"tss_transactions\" t WHERE %1 AND \"state\" = 'aborted'")
            .arg(scope.of(QStringLiteral("t"), "finished_at")),
        scope.binds);
    while (q.next())
        out.append(AbortedReceipt{q.value(0).toLongLong(), q.value(1).toString()});
    return out;
}

QList<AccountBooking> accountBookings(const Database& db, const Scope& scope) {
    QList<AccountBooking> out;
    Rows q =
        db.exec(QStringLiteral(
                    "SELECT \"type\", \"amount_cents\", \"created\" FROM \"account_transactions\" a WHERE %1")
                    .arg(scope.of(QStringLiteral("a"), "created")),
                scope.binds);
    while (q.next())
        out.append(AccountBooking{q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toString()});
    return out;
}

QList<PurchaseTotal> purchaseTotals(const Database& db, const QString& closingId) {
    QList<PurchaseTotal> out;
    Rows q =
        db.exec(QStringLiteral(
                    "SELECT \"id\", \"created\", \"total_cents\" FROM \"purchases\" WHERE \"closing\" = :c"),
                {{QStringLiteral(":c"), closingId}});
    while (q.next())
        out.append(PurchaseTotal{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong()});
    return out;
}

void takeBookings(Database& db, const QString& closingId) {
    const QVariantMap binds{{QStringLiteral(":c"), closingId}};
    db.exec(QStringLiteral("UPDATE \"purchases\" SET \"closing\" = :c WHERE \"closing\" = ''"), binds);
    db.exec(QStringLiteral("UPDATE \"account_transactions\" SET \"closing\" = :c WHERE \"closing\" = ''"),
            binds);
    db.exec(QStringLiteral("UPDATE \"tss_transactions\" SET \"closing\" = :c WHERE \"closing\" = '' AND "
                           "\"state\" IN ('finished', 'aborted')"),
            binds);
}

qint64 counterValue(const Database& db, const QString& name) {
    Rows q = db.exec(QStringLiteral("SELECT value FROM _counters WHERE name = :n"),
                     {{QStringLiteral(":n"), name}});
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace backend::closing_queries
