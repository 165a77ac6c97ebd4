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

GroupReminders::GroupReminders(const RecordStore& store)
    : m_store(store) {}

QList<Record> GroupReminders::unresolved(Owner owner, const QString& ownerId) const {
    const QString column = owner == Owner::Group ? QStringLiteral("group") : QStringLiteral("shopping_group");
    return m_store.select(m_store.collection(QStringLiteral("group_reminders")),
                          QStringLiteral("WHERE t0.\"%1\" = :owner AND t0.\"is_resolved\" = 0 "
                                         "ORDER BY t0.\"remind_start\", t0.\"created\", t0.rowid")
                              .arg(column),
                          {{QStringLiteral(":owner"), ownerId}});
}

QList<Record> GroupReminders::dueFor(const Record& group, const QDateTime& nowUtc) const {
    const QString shoppingGroup = group.text(QStringLiteral("shopping_group"));
    const QList<Record> candidates =
        m_store.select(m_store.collection(QStringLiteral("group_reminders")),
                       QStringLiteral("WHERE t0.\"is_resolved\" = 0 AND (t0.\"group\" = :g OR (:sg1 != '' "
                                      "AND t0.\"shopping_group\" = :sg2)) "
                                      "ORDER BY t0.\"remind_start\", t0.\"created\", t0.rowid"),
                       {{QStringLiteral(":g"), group.id},
                        {QStringLiteral(":sg1"), shoppingGroup},
                        {QStringLiteral(":sg2"), shoppingGroup}});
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
