#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace backend {

// The shop's local time is Berlin's, whatever zone the server machine runs in: invoices are dated in
// it and "today" for reminders is its calendar day.
QTimeZone shopTimeZone();
QDateTime toShopTime(const QDateTime& utc);
QDate shopDate(const QDateTime& utc);

} // namespace backend
