#include "backend_address.h"

#include "platform/preferences_store.h"

#include <QHostAddress>
#include <QUrl>

QString BackendAddress::configured(const platform::PreferencesStore& preferences,
                                   const QProcessEnvironment& environment) {
    const QString fromEnvironment = environment.value(QString::fromLatin1(kEnvironmentVariable)).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return preferences.stringValue(QString::fromLatin1(kPreferenceKey)).value_or(QString()).trimmed();
}

QString BackendAddress::problem(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    // Shown to the user: never with a password that may sit in the address.
    const QString shown = parsed.isValid() ? parsed.toDisplayString(QUrl::RemoveUserInfo) : url;
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return QStringLiteral("Die Backend-Adresse „%1“ ist keine gültige http(s)-Adresse.").arg(shown);
    }
    if (!parsed.userInfo().isEmpty())
        return QStringLiteral("Die Backend-Adresse „%1“ darf keine Zugangsdaten enthalten.").arg(shown);
    if (!parsed.query().isEmpty() || !parsed.fragment().isEmpty())
        return QStringLiteral("Die Backend-Adresse „%1“ darf weder „?“ noch „#“ enthalten.").arg(shown);
    if (scheme == QLatin1String("https"))
        return QString();
    const QString host = parsed.host().toLower();
    const QHostAddress address(host);
    if (host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback()))
        return QString();
    return QStringLiteral("Die Backend-Adresse „%1“ wird abgelehnt: Ein entfernter Server muss über https "
                          "erreichbar sein, unverschlüsseltes http ist nur für diesen Rechner erlaubt.")
        .arg(shown);
}
