#include "common/barcode.h"

#include "pocketbase/filter.h"

namespace {

constexpr qsizetype kEan13Length = 13;

bool isAsciiDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Weights 1, 3, 1, 3, … from the left; the caller has checked that every character is a digit.
int checkDigitOf(QStringView digits) {
    int sum = 0;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        const int digit = digits[i].unicode() - u'0';
        sum = (sum + digit * (i % 2 == 0 ? 1 : 3)) % 10;
    }
    return (10 - sum) % 10;
}

CodedPriceResult codedPriceError(const QString& message) {
    return CodedPriceResult{std::nullopt, message};
}

} // namespace

namespace helpers {

std::optional<int> determineEANchecksum(QStringView digits) {
    if (!isAsciiDigits(digits))
        return std::nullopt;
    return checkDigitOf(digits);
}

} // namespace helpers

// Price-coded EAN-13: "24", four product digits, "0", the price in cents at digits 8-12, check digit.
CodedPriceResult BarcodeInfo::handleCodedPrice(QStringView code) {
    if (!isAsciiDigits(code))
        return codedPriceError(QStringLiteral("Ungültige EAN: darf nur aus Ziffern bestehen"));
    if (code.size() > kEan13Length)
        return codedPriceError(QStringLiteral("Ungültige EAN: zu lang (darf höchstens 13 Stellen haben)"));
    // Shorter codes have no price digits to read.
    if (code.size() < kEan13Length)
        return codedPriceError(QStringLiteral("Ungültige EAN: zu kurz (muss 13 Stellen haben)"));
    if (code[6] != u'0')
        return codedPriceError(QStringLiteral("Kein codierter Preis"));
    if (checkDigitOf(code.first(kEan13Length - 1)) != code.back().unicode() - u'0')
        return codedPriceError(QStringLiteral("Prüfziffer stimmt nicht"));
    return CodedPriceResult{BarcodeInfo{code.first(7).toString(), code.sliced(7, 5).toInt()}, std::nullopt};
}

namespace barcode {

bool isPriceCodedBarcode(QStringView code) {
    return code.size() == kEan13Length && code.startsWith(u"24");
}

CodeKind classify(QStringView code) {
    if (isPriceCodedBarcode(code))
        return CodeKind::priceCoded;
    if (!isAsciiDigits(code))
        return CodeKind::unsearchable;
    if (code.size() >= 7)
        return CodeKind::ean;
    if (code.size() == 6)
        return CodeKind::internalNumber;
    if (code.size() == 3 || code.size() == 4)
        return CodeKind::shortcode;
    return CodeKind::unsearchable;
}

std::optional<ProductQuery> productQueryFor(QStringView code) {
    // By length alone: a 13-digit code starting "24" reaches here only as a plain EAN.
    if (!isAsciiDigits(code))
        return std::nullopt;
    QString expression;
    bool excludePriceCoded = false;
    if (code.size() >= 7) {
        expression = QStringLiteral("ean = {:code} && is_active = true");
    } else if (code.size() == 6) {
        // Price-coded products need the price from a barcode, so their internal number does not sell them.
        expression = QStringLiteral("internal_product_no = {:code} && is_active = true");
        excludePriceCoded = true;
    } else if (code.size() == 3 || code.size() == 4) {
        expression = QStringLiteral("shortcode = {:code} && is_active = true");
    } else {
        return std::nullopt;
    }
    return ProductQuery{pocketbase::filter(expression, {{QStringLiteral("code"), code.toString()}}),
                        excludePriceCoded};
}

Product pricedCopy(const Product& product, QStringView code, const BarcodeInfo& info) {
    return product.copyWith(code.toLongLong(), info.priceCents);
}

} // namespace barcode
