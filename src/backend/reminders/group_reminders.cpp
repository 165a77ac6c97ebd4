#include "group_reminders.h"

#include "../bookings/shop_time.h"
#include "../store/record_store.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace backend {

std::optional<QDateTime> parseTimestamp(const QString& text) {
    static const QRegularExpression shape(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:\\d{2})?$"));
    const QRegularExpressionMatch m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Qt reads milliseconds: longer fractions are cut to three digits.
    const QString fraction = (m.captured(3) + QStringLiteral("000")).left(3);
    const QString zone = m.captured(4).isEmpty() ? QStringLiteral("Z") : m.captured(4);
    const QDateTime dt = QDateTime::fromString(
        QStringLiteral("%1T%2.%3%4").arg(m.captured(1), m.captured(2), fraction, zone), Qt::ISODateWithMs);
    if (!dt.isValid() || dt.date().year() < 1970)
        return std::nullopt;
    return dt.toUTC();
}

namespace {

// Earliest start first; reminders that start together in the order they were written.
RecordStore::FindOptions reminderOrder() {
    return {{QStringLiteral("remind_start"), QStringLiteral("created")}, 0};
}

} // namespace

GroupReminders::GroupReminders(const RecordStore& store)
    : m_store(store) {}

QList<Record> GroupReminders::unresolved(Owner owner, const QString& ownerId) const {
    const QString field = owner == Owner::Group ? QStringLiteral("group") : QStringLiteral("shopping_group");
    return m_store.findAllBy(m_store.collection(QStringLiteral("group_reminders")),
                             {{field, ownerId}, {QStringLiteral("is_resolved"), false}}, reminderOrder());
}

QList<Record> GroupReminders::dueFor(const Record& group, const QDateTime& nowUtc) const {
    const QString shoppingGroup = group.text(QStringLiteral("shopping_group"));
    QList<RecordStore::FieldMatch> owners{{{QStringLiteral("group"), group.id}}};
    if (!shoppingGroup.isEmpty())
        owners.append({{QStringLiteral("shopping_group"), shoppingGroup}});
    for (RecordStore::FieldMatch& match : owners)
        match.append({QStringLiteral("is_resolved"), false});
    const QList<Record> candidates =
        m_store.findAnyBy(m_store.collection(QStringLiteral("group_reminders")), owners, reminderOrder());
    QList<Record> due;
    for (const Record& reminder : candidates) {
        if (isDue(reminder, nowUtc))
            due.append(reminder);
    }
    return due;
}

bool GroupReminders::isDue(const Record& reminder, const QDateTime& nowUtc) {
    if (reminder.boolean(QStringLiteral("is_resolved")))
        return false;
    const std::optional<QDateTime> start = parseTimestamp(reminder.text(QStringLiteral("remind_start")));
    if (!start || *start > nowUtc)
        return false;
    const QString remindedText = reminder.text(QStringLiteral("reminded_at"));
    if (remindedText.isEmpty())
        return true;
    const std::optional<QDateTime> reminded = parseTimestamp(remindedText);
    return !reminded || shopDate(*reminded) < shopDate(nowUtc);
}

void GroupReminders::handToShoppingGroup(RecordStore& store, const QString& groupId,
                                         const QString& shoppingGroupId) {
    const CollectionDef& reminders = store.collection(QStringLiteral("group_reminders"));
    Json change = Json::object();
    change["group"] = "";
    change["shopping_group"] = toStd(shoppingGroupId);
    for (const Record& reminder : store.findAllBy(reminders, {{QStringLiteral("group"), groupId}}))
        store.update(reminders, reminder.id, change);
}

Json GroupReminders::toJson(const Record& reminder) {
    Json out = Json::object();
    out["id"] = toStd(reminder.id);
    out["group"] = toStd(reminder.text(QStringLiteral("group")));
    out["shopping_group"] = toStd(reminder.text(QStringLiteral("shopping_group")));
    out["description"] = toStd(reminder.text(QStringLiteral("description")));
    out["remind_start"] = toStd(reminder.text(QStringLiteral("remind_start")));
    out["reminded_at"] = toStd(reminder.text(QStringLiteral("reminded_at")));
    out["isResolved"] = reminder.boolean(QStringLiteral("is_resolved"));
    out["created"] = toStd(reminder.created);
    out["updated"] = toStd(reminder.updated);
    return out;
}

} // namespace backend
