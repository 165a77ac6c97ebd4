#pragma once

#include "../store/record.h"
#include "../store/schema.h"

namespace backend {

// The signed-in user of a request: their current users record and role.
struct AuthUser {
    Record record;
    Role role = Role::Cashier;

    QString id() const { return record.id; }
};

} // namespace backend
