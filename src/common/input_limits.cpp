#include "common/input_limits.h"

#include "common/money.h"

namespace input_limits {

QString productNameTooLong() {
    return QStringLiteral("Der Name hat höchstens %1 Zeichen.").arg(kProductNameLength);
}

QString priceTooHigh() {
    return money::tooHighText(kPriceCents);
}

QString depositQuantityTooHigh() {
    return QStringLiteral("Höchstens %1 Stück je Pfandartikel").arg(kDepositQuantity);
}

QString stockChangeTooLarge() {
    return QStringLiteral("Eine Änderung um mehr als %1 Stück auf einmal ist unzulässig.").arg(kStockChange);
}

QString stockNoteTooLong() {
    return QStringLiteral("Die Notiz hat höchstens %1 Zeichen.").arg(kStockNoteLength);
}

} // namespace input_limits
