#pragma once

#include <QString>
#include <QVariant>
#include <initializer_list>
#include <utility>

namespace pocketbase {

// A user-supplied text as a filter literal: single-quoted, every "'" escaped as "\'".
QString filterString(const QString& value);

// Replaces each {:name} placeholder in expr by its bound value: strings through filterString(),
// numbers and bools as their text, null as null. expr itself must never contain user text.
QString filter(const QString& expr, std::initializer_list<std::pair<QString, QVariant>> params);

} // namespace pocketbase
