#include "preferences_store.h"

namespace platform {

std::optional<QString> PreferencesStore::stringValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> PreferencesStore::boolValue(const QString& key) const {
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    // The INI file gives every value back as text.
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString().trimmed().toLower();
        return !(text.isEmpty() || text == QLatin1String("false") || text == QLatin1String("0"));
    }
    return v.toBool();
}

QVariant MemoryPreferencesStore::value(const QString& key) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? QVariant() : it->second;
}

void MemoryPreferencesStore::setValue(const QString& key, const QVariant& value) {
    m_values[key] = value;
    ++m_writes;
}

void MemoryPreferencesStore::remove(const QString& key) {
    m_values.erase(key);
    ++m_writes;
}

} // namespace platform
