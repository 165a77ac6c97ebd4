#include "deposit_totals.h"

#include "database.h"

namespace backend::deposit_totals {

namespace {

// The deposit lines of a cart summed by sign: objects with "special_type" "deposit" and a whole-cent
// "total_cents" (any other total counts as nothing). A cart that is no JSON list has none.
QString depositSum(const QString& cart, const char* sign) {
    return QStringLiteral(
               "(SELECT COALESCE(SUM(json_extract(value, '$.total_cents')), 0) FROM json_each(CASE "
               "WHEN json_valid(%1) AND json_type(%1) = 'array' THEN %1 ELSE '[]' END) WHERE "
               "type = 'object' AND json_extract(value, '$.special_type') = 'deposit' AND "
               "json_type(value, '$.total_cents') = 'integer' AND json_extract(value, "
               "'$.total_cents') %2 0)")
        .arg(cart, QLatin1String(sign));
}

// The row of one purchase (a table alias or a trigger's new).
QString rowOf(const QString& purchase) {
    const QString cart = purchase + QStringLiteral(".\"cart\"");
    return QStringLiteral("SELECT %1.\"id\", %1.\"group\", %2, %3")
        .arg(purchase, depositSum(cart, ">"), depositSum(cart, "<"));
}

const char kInsert[] = "INSERT INTO _purchase_deposits (purchase, \"group\", paid_cents, returned_cents) ";

} // namespace

void install(Database& db) {
    db.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS _purchase_deposits (purchase TEXT PRIMARY KEY NOT NULL, "
                       "\"group\" TEXT NOT NULL, paid_cents INTEGER NOT NULL, returned_cents INTEGER "
                       "NOT NULL)"));
    db.exec(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_purchase_deposits_group ON _purchase_deposits (\"group\")"));
    db.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS purchase_deposits_insert AFTER INSERT ON "
                           "\"purchases\" BEGIN %1%2; END")
                .arg(QLatin1String(kInsert), rowOf(QStringLiteral("new"))));
    db.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS purchase_deposits_update AFTER UPDATE OF \"cart\", "
                           "\"group\" ON \"purchases\" BEGIN DELETE FROM _purchase_deposits WHERE purchase "
                           "= old.\"id\"; %1%2; END")
                .arg(QLatin1String(kInsert), rowOf(QStringLiteral("new"))));
    db.exec(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS purchase_deposits_delete AFTER DELETE ON "
        "\"purchases\" BEGIN DELETE FROM _purchase_deposits WHERE purchase = old.\"id\"; END"));
    db.exec(QStringLiteral("DELETE FROM _purchase_deposits"));
    db.exec(QLatin1String(kInsert) + rowOf(QStringLiteral("p")) + QStringLiteral(" FROM \"purchases\" p"));
}

Totals ofGroups(const Database& db, const QStringList& groupIds) {
    Totals totals;
    // One bound statement per group keeps the statement text the same whatever the number of groups.
    for (const QString& id : groupIds) {
        Rows q =
            db.exec(QStringLiteral("SELECT COALESCE(SUM(paid_cents), 0), COALESCE(SUM(returned_cents), 0) "
                                   "FROM _purchase_deposits WHERE \"group\" = :g"),
                    {{QStringLiteral(":g"), id}});
        if (q.next()) {
            totals.paidCents += q.value(0).toLongLong();
            totals.returnedCents += q.value(1).toLongLong();
        }
    }
    return totals;
}

} // namespace backend::deposit_totals
