#pragma once

#include "home.h"
#include "platform/embedded_backend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <memory>

namespace platform {
class PreferencesStore;
}
namespace pocketbase {
class AuthStore;
class PocketBase;
} // namespace pocketbase

class MainApp;

// Start-up steps 1 and 2: application name and version, German locale data and Qt's German
// strings, the theme.
void prepareApplication();

// The stored login bound to the preferences store and the one backend client: what start-up creates
// before the first screen. It makes its client the global pb for as long as it lives.
class BackendSession final {
public:
    static constexpr const char* kStoredLoginKey = "pb_auth";
    // The backend the stored login was made at ("https://host:port/path"); a login is only ever sent
    // back to the backend it came from.
    static constexpr const char* kStoredLoginBackendKey = "pb_auth_backend";

    // Restores the auth store from "pb_auth" unless that login was made at another backend (then it
    // is dropped); its save hook writes "pb_auth" with this backend, its clear hook removes both.
    // preferences must outlive the session.
    BackendSession(platform::PreferencesStore& preferences, const QString& baseUrl);
    ~BackendSession();
    Q_DISABLE_COPY_MOVE(BackendSession)

    pocketbase::AuthStore& authStore() const { return *m_authStore; }
    pocketbase::PocketBase& client() const { return *m_client; }

    // A still valid stored login is refreshed; any failure of the refresh clears it. An invalid or
    // missing login sends nothing. True when the user is logged in afterwards.
    static QCoro::Task<bool> refreshStoredLogin(pocketbase::PocketBase* client);
    // The same for this session's client; a refresh cut short by the session going away changes
    // nothing and completes with false.
    QCoro::Task<bool> refreshStoredLogin();

    // The form a base URL is compared in: lower-case scheme and host, explicit port, no trailing "/".
    static QString backendKey(const QString& baseUrl);

private:
    static QCoro::Task<bool> refresh(pocketbase::PocketBase* client, std::shared_ptr<bool> alive);

    std::unique_ptr<pocketbase::AuthStore> m_authStore;
    std::unique_ptr<pocketbase::PocketBase> m_client;
    // False once the session is being torn down; shared with its refresh in flight.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct StartupOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Asked when an https server shows a certificate that is neither pinned nor vouched for by an
    // authority: (address, SHA-256 fingerprint) → trusted. Empty: ServerTrustDialog asks the user.
    std::function<QCoro::Task<bool>(QString, QString)> confirmCertificate;
    platform::EmbeddedBackendOptions embedded;
    HomeScreens screens;
};

// The start-up sequence after the application is prepared: preferences → backend address (starting
// the embedded server when none is configured) → stored login and pb → refresh → MainApp.
class Startup final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Startup)

public:
    using Options = StartupOptions;

    explicit Startup(platform::PreferencesStore& preferences, QObject* parent = nullptr);
    Startup(platform::PreferencesStore& preferences, Options options, QObject* parent = nullptr);
    ~Startup() override; // closes the window, drops pb, stops the embedded server

    // Shows MainApp and completes with true; or completes with false, errorText() saying why.
    QCoro::Task<bool> run();

    QString errorText() const { return m_error; }
    QString baseUrl() const { return m_baseUrl; }
    MainApp* mainApp() const { return m_mainApp.get(); }
    BackendSession* session() const { return m_session.get(); }
    platform::EmbeddedBackend* embeddedBackend() const { return m_embedded.get(); }

private:
    // For an https address: the pinned, remembered or newly confirmed certificate, before the first
    // request that carries anything of the user. False with errorText() when the server is refused.
    QCoro::Task<bool> trustServer();

    platform::PreferencesStore& m_preferences;
    Options m_options;
    std::unique_ptr<platform::EmbeddedBackend> m_embedded;
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<MainApp> m_mainApp;
    QString m_baseUrl;
    QString m_error;
    bool m_tearingDown = false; // set first in the destructor: a resumed run() then builds nothing
};
