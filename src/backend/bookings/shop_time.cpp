#include "shop_time.h"

namespace backend {

QTimeZone shopTimeZone() {
    static const QTimeZone zone = [] {
        QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
        // Without time zone data the machine's own zone is the best guess.
        return berlin.isValid() ? berlin : QTimeZone::systemTimeZone();
    }();
    return zone;
}

QDateTime toShopTime(const QDateTime& utc) {
    return utc.toTimeZone(shopTimeZone());
}

QDate shopDate(const QDateTime& utc) {
    return toShopTime(utc).date();
}

} // namespace backend
