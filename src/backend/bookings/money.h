#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace backend::money {

// Rounds to whole cents with halves away from zero (1.5 → 2, −1.5 → −2): the till rounds every cart
// line this way, so the server must too or totals drift apart by a cent.
qint64 roundHalfAwayFromZero(double value);

// Integer division rounding halves away from zero (for net amounts of a gross amount).
qint64 divideRounded(qint64 numerator, qint64 denominator);

// German money text: "1.234,50 €", "-3,50 €", a no-break space before the euro sign.
QString formatEuro(qint64 cents);

// The payment routes' total: euros with exactly two decimals and a point ("12.50", "-3.50", "0.00").
std::optional<qint64> parseDecimalEuros(const QString& text);

// 1250 → "12.50", -350 → "-3.50".
QString decimalEuros(qint64 cents);

} // namespace backend::money
