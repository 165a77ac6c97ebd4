#include "products/product_rules.h"

#include <QRegularExpression>
#include <cmath>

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

} // namespace

std::optional<QString> checkName(const QString& text) {
    if (text.trimmed().isEmpty())
        return QStringLiteral("Name erforderlich");
    if (text.size() <= 3)
        return QStringLiteral("Name zu kurz (mehr als drei Zeichen)");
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
    if (!priceCents(text))
        return QStringLiteral("Gültiger Preis erforderlich");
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

std::optional<qint64> priceCents(const QString& text) {
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1.0e12)
        return std::nullopt;
    // Digits with one separator are rounded exactly from their decimal digits, so 1,005 gives 101
    // where the binary fraction would give 100.
    static const QRegularExpression plain(QStringLiteral("^(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch match = plain.match(number);
    if (!match.hasMatch())
        return static_cast<qint64>(std::llround(value * 100.0));
    const QString fraction = match.captured(2);
    qint64 cents = match.captured(1).toLongLong() * 100 +
                   fraction.left(2).leftJustified(2, QLatin1Char('0')).toLongLong();
    if (fraction.size() > 2 && fraction.at(2) >= QLatin1Char('5'))
        ++cents;
    return cents;
}

QString priceText(qint64 cents) {
    const qint64 magnitude = cents < 0 ? -cents : cents;
    return QStringLiteral("%1%2,%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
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
    body["price_gross_cents"] = priceCents(price).value_or(0);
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
        return {};
    }
    const auto number = data.find("internal_product_no");
    if (number == data.end())
        return {};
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
