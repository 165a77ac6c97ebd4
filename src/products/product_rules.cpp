#include "products/product_rules.h"

#include "common/input_limits.h"
#include "common/money.h"

#include <QRegularExpression>

namespace product_rules {

namespace {

using pocketbase::Json;

bool isDecimalInteger(const QString& text) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    return integer.match(text).hasMatch();
}

bool isDigits(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch();
}

QString textAt(const Json& object, const char* key) {
    if (!object.is_object())
        return QString();
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A refused field with the backend's German message; no target when the answer carries none.
MappedSaveError fieldMessage(const Json& problem, SaveErrorTarget target) {
    const QString message = textAt(problem, "message");
    if (message.isEmpty())
        return {};
    return {target, message};
}

// The refusals of the fields besides EAN and internal number, in the order the editor shows them.
MappedSaveError otherFieldError(const Json& data) {
    const struct {
        const char* key;
        SaveErrorTarget target;
    } fields[] = {{"name", SaveErrorTarget::name},
                  {"price_gross_cents", SaveErrorTarget::price},
                  {"shortcode", SaveErrorTarget::shortcode},
                  {"deposits", SaveErrorTarget::deposits}};
    for (const auto& field : fields) {
        if (const auto it = data.find(field.key); it != data.end())
            return fieldMessage(*it, field.target);
    }
    // A single deposit link is refused under "deposits.<index>.<field>".
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (QString::fromStdString(it.key()).startsWith(QLatin1String("deposits.")))
            return fieldMessage(it.value(), SaveErrorTarget::deposits);
    }
    return {};
}

} // namespace

std::optional<QString> checkName(const QString& text) {
    if (text.trimmed().isEmpty())
        return QStringLiteral("Name erforderlich");
    if (text.size() <= 3)
        return QStringLiteral("Name zu kurz (mehr als drei Zeichen)");
    if (text.trimmed().size() > input_limits::kProductNameLength)
        return input_limits::productNameTooLong();
    return std::nullopt;
}

std::optional<QString> checkInternalNumber(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("Interne Produktnummer notwendig");
    if (text.trimmed().size() != 6)
        return QStringLiteral("Muss genau 6 Stellen haben");
    if (text.startsWith(QLatin1Char('0')))
        return QStringLiteral("Darf nicht mit 0 starten");
    if (!isDecimalInteger(text))
        return QStringLiteral("Darf nur aus Ziffern bestehen");
    return std::nullopt;
}

bool keepsLeadingZeros(const QString& digits) {
    return digits.size() == 13 && isDigits(digits) && !digits.startsWith(QLatin1String("00000"));
}

std::optional<QString> checkEan(const QString& text, ProductSpecialType type) {
    if (text.isEmpty())
        return QStringLiteral("EAN eingeben");
    // An EAN-13 may start with zeros (UPC codes do); any other EAN may not, because the stored number
    // would lose them.
    if (text.startsWith(QLatin1Char('0')) && !keepsLeadingZeros(text))
        return QStringLiteral("EAN darf nicht mit 0 starten");
    if (!isDecimalInteger(text))
        return QStringLiteral("Nur Ziffern erlaubt. Keine Sonderzeichen, keine Buchstaben");
    if (type == ProductSpecialType::priceCoded) {
        if (text.size() != 7)
            return QStringLiteral("Für preiscodierte Produkte muss die EAN 7 Stellen haben, letzte Ziffer 0");
        if (text.at(6) != QLatin1Char('0'))
            return QStringLiteral("Preiscodierte Produkte müssen mit 0 enden");
        return std::nullopt;
    }
    if (text.size() != 8 && text.size() != 13)
        return QStringLiteral("EAN muss 8 oder 13 Stellen haben");
    return std::nullopt;
}

std::optional<QString> checkPrice(const QString& text) {
    const money::Amount price =
        money::parseAmount(text, input_limits::kPriceCents, QStringLiteral("Gültiger Preis erforderlich"));
    if (!price.cents)
        return price.problem;
    return std::nullopt;
}

std::optional<QString> checkShortcode(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    if (text.size() != 3 && text.size() != 4)
        return QStringLiteral("Shortcode muss 3 oder 4 Stellen haben");
    if (!isDecimalInteger(text))
        return QStringLiteral("Shortcode darf nur aus Ziffern bestehen");
    return std::nullopt;
}

QString eanText(qint64 ean) {
    const QString digits = QString::number(ean);
    if (ean > 0 && digits.size() >= 9 && digits.size() <= 12)
        return digits.rightJustified(13, QLatin1Char('0'));
    return digits;
}

Json ProductDraft::toJson() const {
    Json body = Json::object();
    body["name"] = name.trimmed().toStdString();
    body["ean"] = ean.toLongLong();
    body["internal_product_no"] = internalCode.trimmed().toStdString();
    body["price_gross_cents"] = money::parseCents(price).value_or(0);
    body["vat"] = vat;
    body["special_type"] = specialType.toString().toStdString();
    body["shortcode"] = shortcode.toStdString();
    body["is_active"] = true;
    Json links = Json::array();
    if (hasDeposit) {
        for (const DepositLink& link : deposits)
            links.push_back(link.toJSON());
    }
    body["deposits"] = std::move(links);
    return body;
}

MappedSaveError validationError(const Json& data) {
    if (!data.is_object())
        return {};
    if (const auto ean = data.find("ean"); ean != data.end()) {
        if (textAt(*ean, "code") == QLatin1String("validation_not_unique"))
            return {SaveErrorTarget::ean, QStringLiteral("EAN/Barcode bereits für anderes Produkt genutzt")};
        return fieldMessage(*ean, SaveErrorTarget::ean);
    }
    const auto number = data.find("internal_product_no");
    if (number == data.end())
        return otherFieldError(data);
    if (textAt(*number, "message") == QLatin1String("Cannot be blank"))
        return {SaveErrorTarget::internalNumber, QStringLiteral("Produktnummer intern muss vergeben sein")};
    const QString code = textAt(*number, "code");
    if (code == QLatin1String("no_zero"))
        return {SaveErrorTarget::internalNumber,
                QStringLiteral("Produktnummer intern darf nicht mit 0 beginnen")};
    if (code == QLatin1String("invalid_length"))
        return {SaveErrorTarget::internalNumber, QStringLiteral("Produktnummer intern muss 6 Ziffern haben")};
    if (code == QLatin1String("invalid_char"))
        return {SaveErrorTarget::internalNumber,
                QStringLiteral("Produktnummer intern darf nur aus Ziffern bestehen")};
    return {};
}

} // namespace product_rules
