#pragma once

#include "../store/record.h"

#include <QString>
#include <QStringList>

namespace backend {

class RecordStore;

// The account a group pays from. A group in a shopping group shares one balance with every member
// group of that shopping group; the balance is the sum of the account transactions of all groups
// that share it, as the service desk shows it.
class GroupAccount final {
public:
    GroupAccount(const RecordStore& store, const Record& group);

    bool isShared() const { return !m_shoppingGroupId.isEmpty(); }
    const QString& shoppingGroupId() const { return m_shoppingGroupId; }
    qint64 balanceCents() const;

private:
    const RecordStore& m_store;
    QString m_groupId;
    QString m_shoppingGroupId;
};

} // namespace backend
