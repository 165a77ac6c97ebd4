#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace platform {
class PreferencesStore;
}

// Which certificate the till expects of an https backend: a pin given by the shop
// (FENNAQUIST_BACKEND_CERT_SHA256, else the preference "backend_cert_sha256"), else the certificate
// the user trusted on the first connection to that address (kept in "backend_trusted_certs").
class TrustedServers final {
public:
    static constexpr const char* kEnvironmentVariable = "FENNAQUIST_BACKEND_CERT_SHA256";
    static constexpr const char* kPreferenceKey = "backend_cert_sha256";
    static constexpr const char* kRememberedKey = "backend_trusted_certs";

    TrustedServers(platform::PreferencesStore& preferences, QProcessEnvironment environment);

    // The shop's pin (32 bytes), empty when none is given. *error: German text when the given pin is
    // no SHA-256 fingerprint.
    QByteArray configuredPin(QString* error) const;

    // The certificate trusted earlier for origin ("https://host:port"), or empty.
    QByteArray remembered(const QString& origin) const;
    void remember(const QString& origin, const QByteArray& sha256);

    // "https://kasse.lan:8443" for an address; the port is always written.
    static QString originOf(const QString& url);

private:
    platform::PreferencesStore& m_preferences;
    QProcessEnvironment m_environment;
};
