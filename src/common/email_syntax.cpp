/*
 * Checks mail address syntax piece by piece. The address is split at its last "@". The local part
 * must pass as a dot-atom or a quoted string, and the domain as dotted labels or a bracketed IP
 * literal. Length limits are checked before the pieces.
 */
#include "email_syntax.h"

#include <QHostAddress>
#include <QStringList>

namespace email_syntax {

namespace {

// Limits in QChar units: the whole address, the local part and each domain label.
constexpr qsizetype kMaxAddressLength = 254;
constexpr qsizetype kMaxLocalLength = 64;
constexpr qsizetype kMaxLabelLength = 63;

// atext of an unquoted local part; every character beyond ASCII counts as a letter.
bool isAtomChar(QChar c) {
    if (c.unicode() > 0x7f)
        return !c.isSpace() && c.isPrint();
    if (c.isLetterOrNumber())
        return true;
    static const QString specials = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    return specials.contains(c);
}

bool isDotAtom(const QString& text) {
    if (text.isEmpty())
        return false;
    // Splitting on dots gives an empty atom for a leading, trailing or doubled dot, which is
    // refused; for example, "a..b" splits into "a", "" and "b".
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

// "…" with printable characters inside; a backslash escapes the next one.
bool isQuotedString(const QString& text) {
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"')))
        return false;
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        const QChar c = text[i];
        // A backslash passes the next character unchecked. A backslash that would escape the
        // closing quote leaves the string unterminated, so it is refused.
        if (c == QLatin1Char('\\')) {
            ++i;
            if (i >= text.size() - 1)
                return false;
            continue;
        }
        // An unescaped quote, a control character or DEL refuses the string.
        if (c == QLatin1Char('"') || (c.unicode() < 0x20) || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isLabel(const QString& label) {
    if (label.isEmpty() || label.size() > kMaxLabelLength)
        return false;
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : label) {
        if (c == QLatin1Char('-'))
            continue;
        if (c.unicode() > 0x7f ? !c.isLetterOrNumber() : !(c.isLetterOrNumber()))
            return false;
    }
    return true;
}

bool isDomain(const QString& domain) {
    const QStringList labels = domain.split(QLatin1Char('.'));
    // At least one dot is required, so a bare "localhost" domain is refused.
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels) {
        if (!isLabel(label))
            return false;
    }
    bool numeric = true;
    for (const QChar c : labels.last())
        numeric = numeric && c.isDigit();
    return !numeric;
}

// [192.0.2.1] or [IPv6:2001:db8::1]
bool isAddressLiteral(const QString& domain) {
    if (!domain.startsWith(QLatin1Char('[')) || !domain.endsWith(QLatin1Char(']')))
        return false;
    QString inner = domain.mid(1, domain.size() - 2);
    const bool v6 = inner.startsWith(QLatin1String("IPv6:"), Qt::CaseInsensitive);
    if (v6)
        inner = inner.mid(5);
    QHostAddress address;
    if (!address.setAddress(inner))
        return false;
    // Requiring exactly three dots keeps IPv4 literals to the full dotted-quad form.
    return v6 ? address.protocol() == QAbstractSocket::IPv6Protocol
              : address.protocol() == QAbstractSocket::IPv4Protocol && inner.count(QLatin1Char('.')) == 3;
}

} // namespace

bool isValidAddress(const QString& address) {
    if (address.isEmpty() || address.size() > kMaxAddressLength)
        return false;
    // Splitting at the last "@" lets a quoted local part contain "@" itself. A leading or trailing
    // "@" would leave an empty part.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return false;
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    if (local.size() > kMaxLocalLength)
        return false;
    if (!isDotAtom(local) && !isQuotedString(local))
        return false;
    return isDomain(domain) || isAddressLiteral(domain);
}

} // namespace email_syntax
