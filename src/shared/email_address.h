#pragma once

#include <QString>

namespace email_address {

// The one rule for an e-mail address, wherever one is typed, stored or sent to: fewer than 255
// characters; a local part of at most 64 characters made of dot-separated atoms (letters and digits,
// also beyond ASCII, and ! # $ % & ' * + - / = ? ^ _ ` { | } ~); "@"; a domain of at least two
// dot-separated labels of letters, digits and inner hyphens, at most 63 characters each, whose last
// label is not all digits.
// Quoted local parts ("a b"@example.org) and address literals (kasse@[192.0.2.1]) are refused: a shop
// mails invoices to ordinary mailboxes, and quoting is the only way blanks, backslashes, control
// characters and line breaks could enter an address that ends up in an SMTP command and a mail header.
// The text is checked as it is: surrounding blanks make it invalid, callers trim first.
bool isValid(const QString& address);

// Whether text holds a character that must never reach a mail header or an SMTP command: C0 and C1
// control characters (CR and LF among them), DEL, and the Unicode line and paragraph separators.
bool hasControlCharacter(const QString& text);

} // namespace email_address
