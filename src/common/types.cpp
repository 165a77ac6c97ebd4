#include "common/types.h"

#include <array>
#include <cmath>
#include <limits>

using pocketbase::Json;
using pocketbase::RecordModel;

namespace {

struct SpecialTypeName {
    ProductSpecialType::Value value;
    QStringView text;
};

// The backend's texts for the product kinds.
constexpr std::array<SpecialTypeName, 5> kSpecialTypeNames{{
    {ProductSpecialType::normal, u"none"},
    {ProductSpecialType::deposit, u"deposit"},
    {ProductSpecialType::pricedByWeight, u"priced_by_weight"},
    {ProductSpecialType::pricedByAmount, u"priced_by_amount"},
    {ProductSpecialType::priceCoded, u"price_coded"},
}};

// A JSON number read as an integer count, truncated toward zero and kept within int's range.
int truncatedToInt(double value) {
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    if (t >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}

DepositLink depositLinkFromRecord(const RecordModel& link) {
    const Json* deposit = link.find(QStringLiteral("expand.deposit"));
    if (!deposit || !deposit->is_object())
        throw RecordFormatError(
            QStringLiteral("product_deposits row %1 missing expanded deposit").arg(link.id()));
    return DepositLink{
        Product::fromPocketbase(RecordModel(*deposit)),
        truncatedToInt(link.getDoubleValue(QStringLiteral("quantity"))),
    };
}

RecordFormatError paymentCardTypeError(const QString& field, const QString& expected) {
    return RecordFormatError(
        QStringLiteral("Ungültige Bezahlkarte: \"%1\" ist kein %2").arg(field, expected));
}

// ISO 8601, with a blank allowed in place of the "T"; the result is in local time.
QDateTime parseDateTime(const QString& text, const char* field) {
    const QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        throw RecordFormatError(
            QStringLiteral("Ungültiges Datum in %1: \"%2\"").arg(QString::fromLatin1(field), text));
    return parsed.toLocalTime();
}

Json dateTimeOrNull(const std::optional<QDateTime>& dateTime) {
    return dateTime ? Json(toBackendDateTime(*dateTime).toStdString()) : Json(nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

ProductSpecialType ProductSpecialType::fromString(QStringView text) {
    for (const auto& entry : kSpecialTypeNames) {
        if (entry.text == text)
            return entry.value;
    }
    return normal;
}

QString ProductSpecialType::toString() const {
    for (const auto& entry : kSpecialTypeNames) {
        if (entry.value == m_value)
            return entry.text.toString();
    }
    return QStringLiteral("none");
}

// ---------------------------------------------------------------------------------------------------------

Json DepositLink::toJSON() const {
    Json json = Json::object();
    json["deposit"] = product.id().toStdString();
    json["quantity"] = quantity;
    return json;
}

Product Product::fromPocketbase(const RecordModel& record) {
    Fields fields;
    const auto links =
        record.getListValue<RecordModel>(QStringLiteral("expand.product_deposits_via_product"));
    fields.deposits.reserve(links.size());
    for (const RecordModel& link : links)
        fields.deposits.append(depositLinkFromRecord(link));

    fields.id = record.getStringValue(QStringLiteral("id"));
    fields.label = record.getStringValue(QStringLiteral("name"));
    fields.priceGrossCents = record.getIntValue(QStringLiteral("price_gross_cents"));
    fields.vat = static_cast<int>(record.getIntValue(QStringLiteral("vat")));
    fields.ean = record.getIntValue(QStringLiteral("ean"));
    fields.shortcode = record.getStringValue(QStringLiteral("shortcode"));
    fields.stock = record.getIntValue(QStringLiteral("stock"));
    fields.specialType =
        ProductSpecialType::fromString(record.getStringValue(QStringLiteral("special_type")));
    fields.internalProductCode = record.getStringValue(QStringLiteral("internal_product_no"));
    return Product(std::move(fields));
}

bool operator==(const Product::Fields& a, const Product::Fields& b) = default;

Product Product::copyWith(qint64 ean, qint64 priceGrossCents) const {
    Fields fields = m_fields;
    fields.ean = ean;
    fields.priceGrossCents = priceGrossCents;
    fields.deposits.clear();
    return Product(std::move(fields));
}

// ---------------------------------------------------------------------------------------------------------

bool AppConfig::isValidPaymentCard(QStringView code) {
    return code.startsWith(u"zyn", Qt::CaseInsensitive);
}

PaymentCard PaymentCard::fromPocketbase(const RecordModel& record) {
    const QString textType = QStringLiteral("Text");
    const Json* code = record.find(QStringLiteral("code"));
    if (!code || !code->is_string())
        throw paymentCardTypeError(QStringLiteral("code"), textType);
    const Json* active = record.find(QStringLiteral("is_active"));
    if (!active || !active->is_boolean())
        throw paymentCardTypeError(QStringLiteral("is_active"), QStringLiteral("Wahrheitswert"));
    const Json* groupName = record.find(QStringLiteral("expand.associated_group.name"));
    if (!groupName || !groupName->is_string())
        throw paymentCardTypeError(QStringLiteral("associated_group.name"), textType);
    return PaymentCard(QString::fromStdString(code->get<std::string>()), active->get<bool>(),
                       Group{QString::fromStdString(groupName->get<std::string>())});
}

// ---------------------------------------------------------------------------------------------------------

QString toBackendDateTime(const QDateTime& dateTime) {
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

Json GroupReminderUpdate::toJson() const {
    Json body = Json::object();
    body["description"] = description.toStdString();
    body["remind_start"] = toBackendDateTime(remindStart).toStdString();
    body["is_resolved"] = isResolved;
    body["reminded_at"] = dateTimeOrNull(remindedAt);
    return body;
}

Json newGroupReminderJson(const QString& description, const QDateTime& remindStart) {
    Json body = Json::object();
    body["description"] = description.toStdString();
    body["remind_start"] = toBackendDateTime(remindStart).toStdString();
    return body;
}

GroupReminder GroupReminder::forGroup(QString id, QString description, QDateTime remindStart,
                                      std::optional<QDateTime> remindedAt, bool isResolved) {
    GroupReminder reminder;
    reminder.m_id = std::move(id);
    reminder.m_description = std::move(description);
    reminder.m_remindStart = std::move(remindStart);
    reminder.m_remindedAt = std::move(remindedAt);
    reminder.m_isResolved = isResolved;
    return reminder;
}

GroupReminder GroupReminder::fromRecordModel(const RecordModel& record) {
    if (record.getStringValue(QStringLiteral("group")).isEmpty() &&
        record.getStringValue(QStringLiteral("shopping_group")).isEmpty())
        throw RecordFormatError(QStringLiteral("Reminder has neither group nor shopping_group"));

    const QDateTime start =
        parseDateTime(record.getStringValue(QStringLiteral("remind_start")), "remind_start");
    std::optional<QDateTime> remindedAt;
    const QString remindedText = record.getStringValue(QStringLiteral("reminded_at"));
    if (!remindedText.isEmpty())
        remindedAt = parseDateTime(remindedText, "reminded_at");

    return forGroup(record.getStringValue(QStringLiteral("id")),
                    record.getStringValue(QStringLiteral("description")), start, remindedAt,
                    record.getBoolValue(QStringLiteral("isResolved")));
}

GroupReminder GroupReminder::fromJson(const Json& object) {
    return fromRecordModel(RecordModel(object));
}

GroupReminderUpdate GroupReminder::unchanged() const {
    return GroupReminderUpdate{m_description, m_remindStart, m_isResolved, m_remindedAt};
}

GroupReminderUpdate GroupReminder::remindedNow(const QDateTime& now) const {
    GroupReminderUpdate update = unchanged();
    update.remindedAt = now;
    return update;
}

GroupReminderUpdate GroupReminder::resolved() const {
    GroupReminderUpdate update = unchanged();
    update.isResolved = true;
    return update;
}

GroupReminderUpdate GroupReminder::edited(const QString& description, const QDateTime& remindStart) const {
    GroupReminderUpdate update = unchanged();
    update.description = description;
    update.remindStart = remindStart;
    return update;
}
