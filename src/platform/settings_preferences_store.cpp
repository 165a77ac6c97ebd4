#include "settings_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Creates the folder (0700 when new) and an empty file with 0600 before QSettings writes to it:
// QSettings replaces the file atomically and keeps the permissions of the file it replaces, so the
// login never sits in a file that others can read, not even for a moment.
QString prepareFile(const QString& filePath) {
    const QFileInfo info(filePath);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        folder.mkpath(QStringLiteral("."));
        QFile::setPermissions(folder.absolutePath(), kOwnerOnlyFolder);
    }
    if (!info.exists()) {
        QFile file(info.absoluteFilePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile))
            file.close();
    }
    QFile::setPermissions(info.absoluteFilePath(), kOwnerOnlyFile);
    return info.absoluteFilePath();
}

} // namespace

SettingsPreferencesStore::SettingsPreferencesStore(const QString& filePath)
    : m_filePath(prepareFile(filePath))
    , m_settings(m_filePath, QSettings::IniFormat) {}

QString SettingsPreferencesStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/fennaquist/fennaquist.conf");
}

QVariant SettingsPreferencesStore::value(const QString& key) const {
    return m_settings.value(key);
}

void SettingsPreferencesStore::setValue(const QString& key, const QVariant& value) {
    m_settings.setValue(key, value);
    persist();
}

void SettingsPreferencesStore::remove(const QString& key) {
    m_settings.remove(key);
    persist();
}

void SettingsPreferencesStore::persist() {
    m_settings.sync();
    QFile::setPermissions(m_filePath, kOwnerOnlyFile);
}

} // namespace platform
