#include "account_history.h"

#include "database.h"

#include <algorithm>

namespace backend::account_history {

namespace {

struct Ordered {
    Entry entry;
    qint64 rowid = 0;
};

} // namespace

QList<Entry> ofGroups(const Database& db, const QStringList& groupIds) {
    std::vector<Ordered> all;
    for (const QString& group : groupIds) {
        Rows q = db.exec(
            QStringLiteral(
                "SELECT a.\"id\", a.\"created\", a.\"type\", a.\"amount_cents\", a.\"note\", a.\"group\", "
                "a.\"purchase\", COALESCE(p.\"invoice_number\", ''), COALESCE(p.\"total_cents\", 0), "
                "COALESCE(p.\"cart\", '[]'), a.rowid FROM \"account_transactions\" a LEFT JOIN "
                "\"purchases\" p ON p.\"id\" = a.\"purchase\" AND a.\"purchase\" != '' WHERE a.\"group\" = "
                ":g"),
            {{QStringLiteral(":g"), group}});
        while (q.next()) {
            Ordered row;
            Entry& e = row.entry;
            e.id = q.value(0).toString();
            e.created = q.value(1).toString();
            e.type = q.value(2).toString();
            e.amountCents = q.value(3).toLongLong();
            e.note = q.value(4).toString();
            e.group = q.value(5).toString();
            e.purchase = q.value(6).toString();
            e.invoiceNumber = q.value(7).toString();
            e.purchaseTotalCents = q.value(8).toLongLong();
            e.cart = parseJson(q.value(9).toString().toUtf8()).value_or(Json::array());
            row.rowid = q.value(10).toLongLong();
            all.push_back(std::move(row));
        }
    }
    std::sort(all.begin(), all.end(), [](const Ordered& a, const Ordered& b) {
        return a.entry.created != b.entry.created ? a.entry.created < b.entry.created : a.rowid < b.rowid;
    });
    QList<Entry> out;
    out.reserve(static_cast<qsizetype>(all.size()));
    for (Ordered& row : all)
        out.append(std::move(row.entry));
    return out;
}

QStringList membersOf(const Database& db, const QString& shoppingGroupId) {
    QStringList ids;
    Rows q = db.exec(QStringLiteral("SELECT \"id\" FROM \"groups\" WHERE \"shopping_group\" = :sg ORDER BY "
                                    "\"name\", \"id\""),
                     {{QStringLiteral(":sg"), shoppingGroupId}});
    while (q.next())
        ids.append(q.value(0).toString());
    return ids;
}

qint64 totalOfAllBalances(const Database& db) {
    Rows q =
        db.exec(QStringLiteral("SELECT COALESCE(SUM(\"amount_cents\"), 0) FROM \"account_transactions\""));
    return q.next() ? q.value(0).toLongLong() : 0;
}

QStringList allAccounts(const Database& db) {
    QStringList out;
    Rows q = db.exec(QStringLiteral(
        "SELECT \"id\" FROM (SELECT g.\"id\", g.\"name\" AS n FROM \"groups\" g WHERE g.\"shopping_group\" = "
        "'' "
        "OR g.\"shopping_group\" NOT IN (SELECT \"id\" FROM \"shopping_groups\") UNION ALL SELECT s.\"id\", "
        "COALESCE((SELECT r.\"name\" FROM \"groups\" r WHERE r.\"id\" = s.\"responsible_group\"), '') AS n "
        "FROM \"shopping_groups\" s) ORDER BY n, \"id\""));
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

} // namespace backend::account_history
