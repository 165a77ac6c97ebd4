#include "trusted_servers.h"

#include "platform/preferences_store.h"
#include "pocketbase/server_trust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

QJsonObject rememberedMap(const platform::PreferencesStore& preferences) {
    const QString text =
        preferences.stringValue(QString::fromLatin1(TrustedServers::kRememberedKey)).value_or(QString());
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

TrustedServers::TrustedServers(platform::PreferencesStore& preferences, QProcessEnvironment environment)
    : m_preferences(preferences)
    , m_environment(std::move(environment)) {}

QByteArray TrustedServers::configuredPin(QString* error) const {
    QString source = QString::fromLatin1(kEnvironmentVariable);
    QString text = m_environment.value(source).trimmed();
    if (text.isEmpty()) {
        source = QStringLiteral("Einstellung %1").arg(QString::fromLatin1(kPreferenceKey));
        text = m_preferences.stringValue(QString::fromLatin1(kPreferenceKey)).value_or(QString()).trimmed();
    }
    if (text.isEmpty())
        return {};
    const QByteArray pin = pocketbase::ServerTrust::parseFingerprint(text);
    if (pin.isEmpty() && error) {
        *error =
            QStringLiteral("Der Zertifikats-Fingerabdruck in %1 ist ungültig: erwartet werden 64 "
                           "Hex-Ziffern (SHA-256), z. B. so, wie „fennaquist-backend cert-fingerprint“ sie "
                           "ausgibt.")
                .arg(source);
    }
    return pin;
}

QByteArray TrustedServers::remembered(const QString& origin) const {
    return pocketbase::ServerTrust::parseFingerprint(rememberedMap(m_preferences).value(origin).toString());
}

void TrustedServers::remember(const QString& origin, const QByteArray& sha256) {
    QJsonObject map = rememberedMap(m_preferences);
    map.insert(origin, pocketbase::ServerTrust::fingerprintText(sha256));
    m_preferences.setValue(QString::fromLatin1(kRememberedKey),
                           QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)));
}

QString TrustedServers::originOf(const QString& url) {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    const int port = parsed.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, parsed.host(QUrl::FullyEncoded).toLower()).arg(port);
}
