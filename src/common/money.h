#pragma once

#include <QString>
#include <optional>

// Money as staff type it: euros with "," or "." and up to two decimals, held as integer cents.
namespace money {

// The largest amount the parser reads at all; larger texts are not amounts (no field takes them,
// and their cents would not fit the arithmetic).
inline constexpr qint64 kMaxParsedCents = 100'000'000'000'000; // 1.000.000.000.000,00 €

// The text in cents, rounded to the nearest cent with halves away from zero: "0,29" → 29,
// "2,5" → 250, "1,005" → 101. None for a text that is not a non-negative amount up to kMaxParsedCents.
std::optional<qint64> parseCents(const QString& text);

// A typed amount checked against a field's ceiling: its cents, or the German reason it is refused
// (notAmountText when it is not an amount, "Höchstens 100.000,00 €" above maxCents).
struct Amount {
    std::optional<qint64> cents;
    QString problem; // empty when cents is set
};
Amount parseAmount(const QString& text, qint64 maxCents, const QString& notAmountText);
// "Höchstens 100.000,00 €" for a ceiling of 10000000 cents.
QString tooHighText(qint64 maxCents);

// Cents as an amount field shows them: two decimals and a comma, no grouping (250 → "2,50").
QString inputText(qint64 cents);

// Cents with "." grouping, "," decimals, a no-break space and "€" (123456 → "1.234,56 €").
QString currencyText(qint64 cents);

} // namespace money
