#include "email_list.h"

#include "shared/email_address.h"

namespace backend {

namespace {

// More addresses than any group hands in; keeps a runaway request from filling the record.
constexpr qsizetype kMaxAddresses = 50;

} // namespace

QStringList readEmailList(BodyReader& reader, const char* key, AddressBlanks blanks) {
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
        const QString sent = entry.is_string() ? fromStd(entry.get<std::string>()) : QString();
        const QString address = blanks == AddressBlanks::Trim ? sent.trimmed() : sent;
        if (!email_address::isValid(address)) {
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
