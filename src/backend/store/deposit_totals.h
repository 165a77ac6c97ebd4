#pragma once

#include <QStringList>

namespace backend {

class Database;

// The deposit sums of every purchase, kept beside it in _purchase_deposits by triggers on the
// purchases table (whichever way a purchase is written), so that the sums of a group's whole history
// are an index search rather than a read of every cart.
namespace deposit_totals {

// Creates the table and its triggers and fills it from the purchases already stored.
void install(Database& db);

struct Totals {
    qint64 paidCents = 0;     // deposit lines paid
    qint64 returnedCents = 0; // deposit given back: zero or negative
};
// Summed over the purchases of these groups, as the purchases stored their lines.
Totals ofGroups(const Database& db, const QStringList& groupIds);

} // namespace deposit_totals

} // namespace backend
