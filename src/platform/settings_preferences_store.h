#pragma once

#include "preferences_store.h"

#include <QSettings>

namespace platform {

// The preferences of this machine's user in an INI file. The file holds the stored login, so it is
// created readable and writable by its owner only (0600) in a folder only the owner can enter, and
// it is brought back to 0600 after every write.
class SettingsPreferencesStore final : public PreferencesStore {
public:
    explicit SettingsPreferencesStore(const QString& filePath = defaultFilePath());

    // <user config folder>/fennaquist/fennaquist.conf
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

    // QSettings::NoError after the last write, else its status.
    QSettings::Status status() const { return m_settings.status(); }

private:
    void persist();

    QString m_filePath;
    QSettings m_settings;
};

} // namespace platform
