#include "common/money.h"

#include <QRegularExpression>
#include <cmath>

namespace money {

std::optional<qint64> parseCents(const QString& text) {
    QString number = text.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    constexpr double kMaxEuros = static_cast<double>(kMaxParsedCents / 100);
    if (!ok || !std::isfinite(value) || value < 0 || value > kMaxEuros)
        return std::nullopt;
    // Digits with one separator are rounded exactly from their decimal digits, so 1,005 gives 101
    // where the binary fraction would give 100. The whole part has at most 12 significant digits
    // here (the value is checked above), so its cents fit.
    static const QRegularExpression plain(QStringLiteral("^(\\d*)(?:\\.(\\d*))?$"));
    const QRegularExpressionMatch match = plain.match(number);
    if (!match.hasMatch())
        return static_cast<qint64>(std::llround(value * 100.0));
    const QString fraction = match.captured(2);
    qint64 cents = match.captured(1).toLongLong() * 100 +
                   fraction.left(2).leftJustified(2, QLatin1Char('0')).toLongLong();
    if (fraction.size() > 2 && fraction.at(2) >= QLatin1Char('5'))
        ++cents;
    if (cents > kMaxParsedCents)
        return std::nullopt;
    return cents;
}

QString tooHighText(qint64 maxCents) {
    return QStringLiteral("Höchstens ") + currencyText(maxCents);
}

Amount parseAmount(const QString& text, qint64 maxCents, const QString& notAmountText) {
    const std::optional<qint64> cents = parseCents(text);
    if (!cents) {
        // A long run of digits is an amount too, only far too large.
        static const QRegularExpression digits(QStringLiteral("^\\d+(?:[.,]\\d*)?$"));
        if (digits.match(text.trimmed()).hasMatch())
            return {std::nullopt, tooHighText(maxCents)};
        return {std::nullopt, notAmountText};
    }
    if (*cents > maxCents)
        return {std::nullopt, tooHighText(maxCents)};
    return {cents, QString()};
}

QString inputText(qint64 cents) {
    const qint64 magnitude = cents < 0 ? -cents : cents;
    return QStringLiteral("%1%2,%3")
        .arg(cents < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString currencyText(qint64 cents) {
    const qint64 magnitude = cents < 0 ? -cents : cents;
    QString whole = QString::number(magnitude / 100);
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
        whole.insert(at, QLatin1Char('.'));
    return QStringLiteral("%1%2,%3")
               .arg(cents < 0 ? QStringLiteral("-") : QString(), whole)
               .arg(magnitude % 100, 2, 10, QLatin1Char('0')) +
           QChar(0x00A0) + QChar(0x20AC);
}

} // namespace money
