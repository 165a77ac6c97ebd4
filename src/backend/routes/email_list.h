#pragma once

#include "../http/body_reader.h"

#include <QStringList>

namespace backend {

// Syntax of an invoice address: fewer than 255 characters; a local part of at most 64 (dot-separated
// atoms); "@"; a domain of at least two labels whose last one is not all digits.
bool isValidEmailAddress(const QString& address);

// The list of invoice addresses under key: a JSON list of texts, each trimmed and checked. The list is
// kept as sent (order and repeats), because the routes store exactly what the desk chose. Problems go
// into reader, each naming the address it refuses.
QStringList readEmailList(BodyReader& reader, const char* key);

} // namespace backend
