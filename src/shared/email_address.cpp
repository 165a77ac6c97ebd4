#include "email_address.h"

#include <QStringList>

namespace email_address {

namespace {

constexpr qsizetype kMaxAddressLength = 254;
constexpr qsizetype kMaxLocalLength = 64;
constexpr qsizetype kMaxLabelLength = 63;

// A letter, digit or combining mark beyond ASCII: never a blank, a control character or a separator.
bool isWideLetter(QChar c) {
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
        return true;
    default:
        return false;
    }
}

bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isAtomChar(QChar c) {
    if (c.unicode() > 0x7f)
        return isWideLetter(c);
    static const QString specials = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    return isAsciiLetterOrDigit(c) || specials.contains(c);
}

bool isDotAtom(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QString& atom : text.split(QLatin1Char('.'))) {
        if (atom.isEmpty())
            return false;
        for (const QChar c : atom) {
            if (!isAtomChar(c))
                return false;
        }
    }
    return true;
}

bool isLabel(const QString& label) {
    if (label.isEmpty() || label.size() > kMaxLabelLength)
        return false;
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : label) {
        if (c != QLatin1Char('-') && !isAsciiLetterOrDigit(c) && !(c.unicode() > 0x7f && isWideLetter(c)))
            return false;
    }
    return true;
}

bool isDomain(const QString& domain) {
    const QStringList labels = domain.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        if (!isLabel(label))
            return false;
    }
    for (const QChar c : labels.last()) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return true;
    }
    return false;
}

} // namespace

bool isValid(const QString& address) {
    if (address.isEmpty() || address.size() > kMaxAddressLength)
        return false;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1 || at > kMaxLocalLength)
        return false;
    return isDotAtom(address.left(at)) && isDomain(address.mid(at + 1));
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

} // namespace email_address
