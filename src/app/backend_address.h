#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace platform {
class PreferencesStore;
}

// Where the backend service is: FENNAQUIST_BACKEND_URL, else the preference "backend_url", else
// the embedded server. The login token goes to that origin only, so an address must use https;
// plain http is accepted for this machine (loopback) alone.
class BackendAddress final {
public:
    static constexpr const char* kEnvironmentVariable = "FENNAQUIST_BACKEND_URL";
    static constexpr const char* kPreferenceKey = "backend_url";

    // The configured address, or an empty text when the embedded server is to be used.
    static QString configured(const platform::PreferencesStore& preferences,
                              const QProcessEnvironment& environment);

    // An empty text when url may be used; else the German reason why not.
    static QString problem(const QString& url);
};
