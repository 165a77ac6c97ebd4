#pragma once

// Record models: plain immutable values read from backend records. Conversions follow the generic
// record's lenient rules (missing numbers read as 0, missing texts as ""), except where a model
// names a field as required; a required field that is missing or malformed throws RecordFormatError.

#include "pocketbase/json.h"
#include "pocketbase/record_model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>
#include <utility>

// A backend record that cannot be turned into a model.
class RecordFormatError final : public std::runtime_error {
public:
    explicit RecordFormatError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A price-coded barcode that cannot be decoded; the message is shown to the cashier as it is.
class ProductLookupError final : public std::runtime_error {
public:
    explicit ProductLookupError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The kind of a product, stored in the record's "special_type" text.
class ProductSpecialType final {
public:
    enum Value : quint8 {
        normal,         // "none": sold by the piece
        deposit,        // "deposit": scanning it books a deposit return
        pricedByWeight, // "priced_by_weight": price per kilogram, the weight is asked for
        pricedByAmount, // "priced_by_amount": the price in euros is typed; stored price 100 cents
        priceCoded,     // "price_coded": the price comes from the barcode
    };

    // Implicit both ways on purpose: the type is used like the enumeration it wraps.
    constexpr ProductSpecialType(Value value = normal)
        : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // Exact, case-sensitive match; any other text (and the empty text) reads as normal.
    static ProductSpecialType fromString(QStringView text);
    QString toString() const;

private:
    Value m_value;
};

struct DepositLink;

class Product final {
public:
    struct Fields {
        QString id{};
        QString label{};
        qint64 priceGrossCents = 0; // per kilogram for pricedByWeight
        int vat = 0;                // percent
        qint64 ean = 0;             // in a priced copy: the whole scanned barcode
        QString shortcode{};
        QList<DepositLink> deposits{};
        qint64 stock = 0;
        ProductSpecialType specialType{};
        QString internalProductCode{}; // six digits; identifies the product in a cart

        // Defaulted in types.cpp, where DepositLink is complete.
        friend bool operator==(const Fields& a, const Fields& b);
    };

    Product() = default;
    explicit Product(Fields fields)
        : m_fields(std::move(fields)) {}

    // Reads a `products` record whose deposit links are expanded as
    // "expand.product_deposits_via_product" with each link's "expand.deposit".
    // Throws RecordFormatError when a link lacks its expanded deposit.
    static Product fromPocketbase(const pocketbase::RecordModel& record);

    // A copy with another EAN and price and without deposit links: a price-coded product as scanned.
    Product copyWith(qint64 ean, qint64 priceGrossCents) const;

    const QString& id() const { return m_fields.id; }
    const QString& label() const { return m_fields.label; }
    qint64 priceGrossCents() const { return m_fields.priceGrossCents; }
    int vat() const { return m_fields.vat; }
    qint64 ean() const { return m_fields.ean; }
    const QString& shortcode() const { return m_fields.shortcode; }
    const QList<DepositLink>& deposits() const { return m_fields.deposits; }
    qint64 stock() const { return m_fields.stock; }
    ProductSpecialType specialType() const { return m_fields.specialType; }
    const QString& internalProductCode() const { return m_fields.internalProductCode; }

    friend bool operator==(const Product& a, const Product& b) { return a.m_fields == b.m_fields; }

private:
    Fields m_fields;
};

// How many units of a deposit product one unit of a product carries (a crate: 6 bottles).
struct DepositLink {
    Product product;
    int quantity = 0;

    // {"deposit": the deposit product's record id, "quantity": quantity}, as the product routes take it.
    pocketbase::Json toJSON() const;

    friend bool operator==(const DepositLink& a, const DepositLink& b) = default;
};

// What the product screen shows of one product: the product as stored, read afresh by its id with
// its deposit links, and its newest stock movements (at most 10, newest first) as received.
struct ProductOverview {
    Product product;
    QList<pocketbase::RecordModel> movements;
};

struct CodedPriceResult;

// The decoded part of a price-coded EAN-13: "24" + 4 product digits + "0" + 5 price digits + check digit.
struct BarcodeInfo {
    QString productEan; // digits 1-7, the price-coded product's own "ean"
    int priceCents = 0; // digits 8-12, 0 to 99999

    // Decodes a 13-character price-coded barcode; exactly one of info and error is set.
    // Defined in barcode.cpp with the other barcode rules.
    static CodedPriceResult handleCodedPrice(QStringView code);

    friend bool operator==(const BarcodeInfo& a, const BarcodeInfo& b) = default;
};

// Exactly one of the two is set.
struct CodedPriceResult {
    std::optional<BarcodeInfo> info;
    std::optional<QString> error;
};

class AppConfig final {
public:
    AppConfig() = delete;

    // Payment-card codes begin with "zyn" in any case mix.
    static bool isValidPaymentCard(QStringView code);
};

// The group a payment card belongs to, as far as the till needs it.
struct Group {
    QString name;

    friend bool operator==(const Group& a, const Group& b) = default;
};

class PaymentCard final {
public:
    PaymentCard() = default;
    PaymentCard(QString code, bool isActive, Group group)
        : m_code(std::move(code))
        , m_isActive(isActive)
        , m_group(std::move(group)) {}

    // Reads a `payment_cards` record with "associated_group" expanded. Strict: "code" must be a text,
    // "is_active" a bool and the group's "name" a text, else RecordFormatError.
    static PaymentCard fromPocketbase(const pocketbase::RecordModel& record);

    const QString& code() const { return m_code; }
    bool isActive() const { return m_isActive; }
    const Group& group() const { return m_group; }

private:
    QString m_code;
    bool m_isActive = false;
    Group m_group;
};

// Date-times go to the backend in UTC with milliseconds and a "Z": 2026-07-14T22:00:00.000Z.
QString toBackendDateTime(const QDateTime& dateTime);

// The four-key body of a reminder change; every change sends all four keys.
struct GroupReminderUpdate {
    QString description;
    QDateTime remindStart;
    bool isResolved = false;
    std::optional<QDateTime> remindedAt; // null on the wire when never reminded

    // {"description", "remind_start", "is_resolved", "reminded_at"} in this order.
    pocketbase::Json toJson() const;
};

// The body of a new reminder: {"description", "remind_start"}.
pocketbase::Json newGroupReminderJson(const QString& description, const QDateTime& remindStart);

class GroupReminder final {
public:
    GroupReminder() = default;

    // Group and shopping-group reminders alike; the owner is not kept.
    static GroupReminder forGroup(QString id, QString description, QDateTime remindStart,
                                  std::optional<QDateTime> remindedAt, bool isResolved);

    // Reads a reminder object of the reminder routes or of a payment response. Throws
    // RecordFormatError when it names neither a group nor a shopping group, or when "remind_start"
    // (required) or a non-empty "reminded_at" is not an ISO 8601 date-time.
    static GroupReminder fromRecordModel(const pocketbase::RecordModel& record);
    static GroupReminder fromJson(const pocketbase::Json& object);

    const QString& id() const { return m_id; }
    const QString& description() const { return m_description; }
    const QDateTime& remindStart() const { return m_remindStart; } // local time
    const std::optional<QDateTime>& remindedAt() const { return m_remindedAt; }
    bool isResolved() const { return m_isResolved; }

    // The changes the program makes to a reminder, each as a complete update body.
    GroupReminderUpdate remindedNow(const QDateTime& now) const; // "reminded just now"
    GroupReminderUpdate resolved() const;                        // done
    GroupReminderUpdate edited(const QString& description, const QDateTime& remindStart) const;

private:
    GroupReminderUpdate unchanged() const;

    QString m_id;
    QString m_description;
    QDateTime m_remindStart;
    std::optional<QDateTime> m_remindedAt;
    bool m_isResolved = false;
};
