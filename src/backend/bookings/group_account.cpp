#include "group_account.h"

#include "../store/record_store.h"

#include <QSqlQuery>

namespace backend {

GroupAccount::GroupAccount(const RecordStore& store, const Record& group)
    : m_store(store)
    , m_groupId(group.id)
    , m_shoppingGroupId(group.text(QStringLiteral("shopping_group"))) {}

qint64 GroupAccount::balanceCents() const {
    Rows q =
        isShared()
            ? m_store.database().exec(
                  QStringLiteral(
                      "SELECT COALESCE(SUM(a.\"amount_cents\"), 0) FROM \"account_transactions\" a "
                      "WHERE a.\"group\" = :g OR a.\"group\" IN "
                      "(SELECT g.\"id\" FROM \"groups\" g WHERE g.\"shopping_group\" = :sg)"),
                  {{QStringLiteral(":g"), m_groupId}, {QStringLiteral(":sg"), m_shoppingGroupId}})
            : m_store.database().exec(QStringLiteral("SELECT COALESCE(SUM(a.\"amount_cents\"), 0) FROM "
                                                     "\"account_transactions\" a WHERE a.\"group\" = :g"),
                                      {{QStringLiteral(":g"), m_groupId}});
    return q.next() ? q.value(0).toLongLong() : 0;
}

} // namespace backend
