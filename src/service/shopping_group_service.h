#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <exception>

// The shopping-group routes. Nothing is caught here: a pocketbase::ClientException reaches the
// caller, who shows errorText(). The answers are not read.
class ShoppingGroupService final {
public:
    ShoppingGroupService() = delete;

    // POST api/fennaquist/shopping-groups/create with {"groupIds", "responsibleId", "emails"}.
    // actionKey: the idempotency key of the user's action (ActionKey), for this call and its repeats.
    static QCoro::Task<void> create(QStringList groupIds, QString responsibleId, QStringList emails,
                                    QString actionKey);

    // PATCH api/fennaquist/shopping-groups/{id}/members with {"newGroupsIds", "emails"}: the groups join,
    // and the addresses become exactly the list sent.
    static QCoro::Task<void> addMembers(QString shoppingGroupId, QStringList newGroupIds, QStringList emails,
                                        QString actionKey);

    static QString errorText(const std::exception& error);
};
