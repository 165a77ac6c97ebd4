#pragma once

#include <QtGlobal>

namespace fqtest {

// Cart lines whose amount × price ends in exactly half a cent. As reals most of these products lie
// just below the half (0.145 × 100 = 14.499999999999998), so rounding the real product loses a cent.
// The till and the server must both give the exact result, halves away from zero, or the server
// refuses the till's total. One table for both sides.
struct HalfCentLine {
    const char* name;
    double amount; // pieces, kilograms or euros
    qint64 priceCents;
    qint64 cents;
};

inline constexpr HalfCentLine kHalfCentLines[] = {
    {"0,145 kg at 1,00 €/kg", 0.145, 100, 15},    {"0,285 kg at 1,00 €/kg", 0.285, 100, 29},
    {"0,29 kg at 0,50 €/kg", 0.29, 50, 15},       {"1,005 kg at 1,00 €/kg", 1.005, 100, 101},
    {"1,150 kg at 14,90 €/kg", 1.15, 1490, 1714}, {"1,150 kg at 29,90 €/kg", 1.15, 2990, 3439},
    {"2,002 kg at 2,50 €/kg", 2.002, 250, 501},   {"2,05 kg at 19,90 €/kg", 2.05, 1990, 4080},
    {"2,175 kg at 1,00 €/kg", 2.175, 100, 218},   {"1,255 kg at 9,99 €/kg", 1.255, 999, 1254},
    {"0,005 kg at 1,00 €/kg", 0.005, 100, 1},
};

} // namespace fqtest
