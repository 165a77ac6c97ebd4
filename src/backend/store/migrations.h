#pragma once

#include "database.h"

#include <vector>

namespace backend {

// Data migrations in version order. New columns, tables and indexes of the schema are added by the
// database at start; a migration is needed only where existing data must change.
const std::vector<Migration>& migrations();

// Run at every start after the migrations: the unique index on payment-card codes regardless of
// letter case, made once no two stored codes differ only in case.
void ensureCaseInsensitiveCardCodes(Database& db);

} // namespace backend
