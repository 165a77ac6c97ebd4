#pragma once

#include "../http/body_reader.h"

#include <QStringList>

namespace backend {

// How a list treats blanks around an address.
enum class AddressBlanks {
    Refuse, // stored exactly as sent: " a@example.org" is refused
    Trim,   // taken without them (the wizards pass on addresses as they read them)
};

// The list of invoice addresses under key: a JSON list of texts, each checked with the one address
// rule (shared/email_address.h) that the desk's editor uses too, so every address the desk stored is
// accepted wherever it is sent again. The list is kept as sent (order and repeats), because the routes
// store exactly what the desk chose. Problems go into reader, each naming the address it refuses.
QStringList readEmailList(BodyReader& reader, const char* key, AddressBlanks blanks);

} // namespace backend
