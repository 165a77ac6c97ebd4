#pragma once

#include "common/types.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

// Whose reminders: a shopping group's when its id is given (it wins), else a group's.
struct ReminderOwner {
    std::optional<QString> groupId;
    std::optional<QString> shoppingGroupId;

    // "shopping-group/{id}" or "group/{id}", the id percent-encoded.
    QString path() const;
};

// The reminder routes. Nothing is caught here: a pocketbase::ClientException, and RecordFormatError
// for a list element that is no reminder, reach the caller, who shows errorText() after its prefix.
class ReminderService final {
public:
    ReminderService() = delete;

    // GET api/fennaquist/group-reminders/{owner}: the "data" list, in the backend's order.
    static QCoro::Task<QList<GroupReminder>> fetch(ReminderOwner owner);

    // POST api/fennaquist/group-reminders/{owner} with {"description", "remind_start"}.
    // actionKey: the idempotency key of the user's action (ActionKey), for this call and its repeats.
    static QCoro::Task<void> create(ReminderOwner owner, QString description, QDateTime remindStart,
                                    QString actionKey);

    // PUT api/fennaquist/group-reminders/{id} with the four-key update.
    static QCoro::Task<void> update(QString reminderId, GroupReminderUpdate change, QString actionKey);

    static QString errorText(const std::exception& error);
};
