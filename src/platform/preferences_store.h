#pragma once

#include <QString>
#include <QVariant>
#include <map>
#include <optional>

namespace platform {

// The machine's key-value preferences: the stored login ("pb_auth"), the paired card terminal,
// the backend address. Values are texts or bools; a missing key reads as an invalid QVariant.
class PreferencesStore {
public:
    PreferencesStore() = default;
    virtual ~PreferencesStore() = default;
    Q_DISABLE_COPY_MOVE(PreferencesStore)

    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
};

// Test double: keeps the values in memory and counts writes.
class MemoryPreferencesStore final : public PreferencesStore {
public:
    MemoryPreferencesStore() = default;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    int writeCount() const { return m_writes; }

private:
    std::map<QString, QVariant> m_values;
    int m_writes = 0;
};

} // namespace platform
