#include "payments/sumup_reader_service.h"

#include "platform/preferences_store.h"

SumupReaderService::SumupReaderService(platform::PreferencesStore& preferences)
    : m_preferences(&preferences) {}

std::optional<QString> SumupReaderService::getReaderId() const {
    std::optional<QString> readerId = m_preferences->stringValue(QString::fromLatin1(kReaderIdKey));
    if (readerId && readerId->isEmpty())
        return std::nullopt;
    return readerId;
}

bool SumupReaderService::hasPairedReader() const {
    return getReaderId().has_value();
}

bool SumupReaderService::shouldPromptForPairing() const {
    return !hasPairedReader() &&
           !m_preferences->boolValue(QString::fromLatin1(kPairingDeclinedKey)).value_or(false);
}

void SumupReaderService::setReaderId(const QString& readerId) {
    m_preferences->setValue(QString::fromLatin1(kReaderIdKey), readerId);
    m_preferences->remove(QString::fromLatin1(kPairingDeclinedKey));
}

void SumupReaderService::declinePairing() {
    m_preferences->setValue(QString::fromLatin1(kPairingDeclinedKey), true);
}
