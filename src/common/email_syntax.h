#pragma once

#include <QString>

namespace email_syntax {

// The standard syntax of an internet mail address, shared by the desk's address editor and the
// server that stores the addresses: fewer than 255 characters; a local part of at most 64 characters,
// made of dot-separated atoms or one quoted string; "@"; then either a domain of at least two
// dot-separated labels whose last label is not purely numeric, or an address literal in square
// brackets. Letters beyond ASCII are allowed. The text is checked as it is: surrounding blanks make it
// invalid, callers trim first.
bool isValidAddress(const QString& address);

} // namespace email_syntax
