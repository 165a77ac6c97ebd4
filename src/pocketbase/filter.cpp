#include "filter.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QTimeZone>

namespace pocketbase {

QString filterString(const QString& value) {
    // The filter parser only knows "\'" as an escape, and a backslash right before the closing quote
    // would escape it and let the literal run on into the rest of the expression: such trailing
    // backslashes cannot be written and are dropped.
    QString text = value;
    while (text.endsWith(QLatin1Char('\\')))
        text.chop(1);
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

namespace {

QString literal(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return filterString(value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                            QLatin1Char('Z'));
    default:
        return filterString(value.toString());
    }
}

} // namespace

QString filter(const QString& expr, std::initializer_list<std::pair<QString, QVariant>> params) {
    QHash<QString, QString> bound;
    for (const auto& [name, value] : params)
        bound.insert(name, literal(value));

    // One pass over expr, so a bound value that itself looks like "{:name}" is never substituted again.
    QString out;
    out.reserve(expr.size());
    qsizetype pos = 0;
    while (pos < expr.size()) {
        const qsizetype open = expr.indexOf(QLatin1String("{:"), pos);
        if (open < 0)
            break;
        const qsizetype close = expr.indexOf(QLatin1Char('}'), open + 2);
        if (close < 0)
            break;
        const QString name = expr.mid(open + 2, close - open - 2);
        const auto it = bound.constFind(name);
        if (it == bound.constEnd()) {
            out += expr.mid(pos, open + 2 - pos);
            pos = open + 2;
            continue;
        }
        out += expr.mid(pos, open - pos);
        out += *it;
        pos = close + 1;
    }
    out += expr.mid(pos);
    return out;
}

} // namespace pocketbase
