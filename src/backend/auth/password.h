#pragma once

#include <QString>
#include <optional>

namespace backend::password {

constexpr int kDefaultCost = 10;

// bcrypt ($2b$) through libxcrypt with a salt from the system's random source. Throws
// std::runtime_error when hashing fails.
QString hash(const QString& password, int cost = kDefaultCost);
// Also accepts $2a$/$2y$ hashes; compares in constant time.
bool verify(const QString& password, const QString& storedHash);
// A German message when the password is not acceptable (8 to 72 bytes), else none.
std::optional<QString> policyError(const QString& password);

} // namespace backend::password
