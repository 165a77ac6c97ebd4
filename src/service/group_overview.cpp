#include "service/group_overview.h"

#include "common/types.h"
#include "pocketbase/filter.h"

using pocketbase::Json;
using pocketbase::RecordModel;

DepositSummary DepositSummary::fromJson(const Json& json) {
    const auto integer = [&json](const char* key) -> qint64 {
        if (!json.is_object() || !json.contains(key) || !json.at(key).is_number_integer())
            throw RecordFormatError(
                QStringLiteral("Ungültige Pfandsummen: \"%1\" fehlt oder ist keine ganze Zahl")
                    .arg(QLatin1String(key)));
        return json.at(key).get<qint64>();
    };
    DepositSummary summary;
    summary.depositPaidCents = integer("deposit_total_cents");
    summary.depositRefundedCents = integer("return_total_cents");
    return summary;
}

QString GroupOverview::title() const {
    if (!shoppingGroup)
        return group.getStringValue(QStringLiteral("name"));
    return QStringLiteral("Einkaufsgemeinschaft ") +
           (responsibleGroup ? responsibleGroup->getStringValue(QStringLiteral("name")) : QString());
}

QString GroupOverview::emailRoute() const {
    if (shoppingGroup)
        return QStringLiteral("/api/fennaquist/shopping-groups/") + shoppingGroup->id() +
               QStringLiteral("/emails");
    return QStringLiteral("/api/fennaquist/groups/") + group.id() + QStringLiteral("/emails");
}

QStringList GroupOverview::emails() const {
    return shoppingGroup ? shoppingGroupEmails : groupEmails;
}

QString GroupOverview::reminderOwnerId() const {
    return shoppingGroup ? shoppingGroup->id() : group.id();
}

namespace group_overview {

QStringList parseEmails(const RecordModel& record) {
    QStringList out;
    const Json* emails = record.find(QStringLiteral("emails"));
    if (!emails || !emails->is_array())
        return out;
    for (const Json& item : *emails) {
        const QString text = RecordModel::toText(item).trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

QString transactionLabel(const QString& type) {
    if (type == QLatin1String("initial_balance"))
        return QStringLiteral("Startguthaben");
    if (type == QLatin1String("topup_ec") || type == QLatin1String("topup_transfer"))
        return QStringLiteral("Aufladung");
    if (type == QLatin1String("purchase"))
        return QStringLiteral("Einkauf");
    return type;
}

// Ids are record ids issued by the backend; they still go in as bound string values.
QString memberFilter(const QStringList& groupIds) {
    QStringList parts;
    for (const QString& id : groupIds)
        parts.append(QStringLiteral("group = ") + pocketbase::filterString(id));
    return parts.join(QStringLiteral(" || "));
}

QString activeCardFilter(const QStringList& groupIds) {
    QStringList parts;
    for (const QString& id : groupIds)
        parts.append(QStringLiteral("associated_group = ") + pocketbase::filterString(id));
    return QLatin1Char('(') + parts.join(QStringLiteral(" || ")) + QStringLiteral(") && is_active = true");
}

} // namespace group_overview
