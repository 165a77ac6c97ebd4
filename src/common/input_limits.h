#pragma once

#include <QString>
#include <QtGlobal>

// The limits the backend sets on what staff type in the back office, mirrored here so that the
// editors refuse an entry before it is sent, with the backend's own German wording. The backend
// stays the authority: it checks every value again.
namespace input_limits {

inline constexpr int kProductNameLength = 200;    // characters, after trimming
inline constexpr qint64 kPriceCents = 10'000'000; // a product's price: at most 100.000,00 €
inline constexpr qint64 kDepositQuantity = 1'000; // pieces of one deposit linked to a product
inline constexpr qint64 kStockChange = 100'000;   // pieces in one stock booking, in or out
inline constexpr int kStockNoteLength = 500;      // characters of a stock booking's note, trimmed

QString productNameTooLong();
QString priceTooHigh();
QString depositQuantityTooHigh();
QString stockChangeTooLarge();
QString stockNoteTooLong();

} // namespace input_limits
