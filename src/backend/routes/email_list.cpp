#include "email_list.h"

#include <QRegularExpression>

namespace backend {

namespace {

// More addresses than any group hands in; keeps a runaway request from filling the record.
constexpr qsizetype kMaxAddresses = 50;

} // namespace

bool isValidEmailAddress(const QString& address) {
    static const QRegularExpression localPart(
        QStringLiteral("^[\\p{L}\\p{N}!#$%&'*+/=?^_`{|}~-]+(?:\\.[\\p{L}\\p{N}!#$%&'*+/=?^_`{|}~-]+)*$"));
    static const QRegularExpression label(
        QStringLiteral("^[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]{0,61}[\\p{L}\\p{N}])?$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (address.size() >= 255)
        return false;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at > 64)
        return false;
    if (!localPart.match(address.left(at)).hasMatch())
        return false;
    const QStringList labels = address.mid(at + 1).split(QLatin1Char('.'));
    if (labels.size() < 2 || digits.match(labels.last()).hasMatch())
        return false;
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

QStringList readEmailList(BodyReader& reader, const char* key) {
    const Json& body = reader.body();
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array()) {
        reader.fail(key, "validation_invalid_type",
                    QStringLiteral("Die E-Mail-Adressen müssen als Liste von Texten angegeben werden."));
        return {};
    }
    if (it->size() > static_cast<std::size_t>(kMaxAddresses)) {
        reader.fail(key, "validation_too_many",
                    QStringLiteral("Höchstens %1 E-Mail-Adressen sind möglich.").arg(kMaxAddresses));
        return {};
    }
    QStringList addresses;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const Json& entry = (*it)[i];
        const std::string entryKey = std::string(key) + "." + std::to_string(i);
        const QString address = entry.is_string() ? fromStd(entry.get<std::string>()).trimmed() : QString();
        if (!isValidEmailAddress(address)) {
            reader.fail(entryKey, "validation_is_email",
                        entry.is_string() ? QStringLiteral("Ungültige E-Mail-Adresse: „%1“.").arg(address)
                                          : QStringLiteral("Die E-Mail-Adressen müssen Texte sein."));
            continue;
        }
        addresses.append(address);
    }
    return addresses;
}

} // namespace backend
