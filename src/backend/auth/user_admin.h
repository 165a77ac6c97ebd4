#pragma once

#include "../store/record.h"

#include <QString>
#include <stdexcept>

namespace backend {

class RecordStore;

// A refusal of a user administration command, with a German message for the operator.
class UserAdminError : public std::runtime_error {
public:
    explicit UserAdminError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// Creates users and sets passwords (the command line's "users" commands, and the demo data).
class UserAdmin final {
public:
    explicit UserAdmin(RecordStore& store);

    Record create(const QString& email, const QString& password, const QString& role,
                  const QString& name = QString(), const QString& id = QString());
    // Also renews the user's token key, which ends every token issued before.
    void setPassword(const QString& email, const QString& password);

private:
    RecordStore& m_store;
};

} // namespace backend
