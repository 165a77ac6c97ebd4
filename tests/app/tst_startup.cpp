/*
 * Checks how the client starts. It restores a stored "pb_auth" login through one auth-refresh
 * request, picks the backend address from the environment, the preferences or an embedded server,
 * refuses plain http to another host, keeps a stored login only for the backend it was made at,
 * and survives a teardown while the refresh is still waiting. Most cases talk to one TestBackend
 * started in initTestCase. realLogin produces a genuine stored login by a password login at that
 * backend. optionsFor gives Startup an empty process environment holding only the chosen URL.
 * Checks on the global pb show that it points at the session's client while a Startup lives and is
 * null once the Startup is gone.
 */
#include "app/backend_address.h"
#include "app/home.h"
#include "app/login_form.h"
#include "app/logout_confirm_dialog.h"
#include "app/main_app.h"
#include "app/side_navigation.h"
#include "app/startup.h"
#include "common/pb.h"
#include "fake_login.h"
#include "platform/preferences_store.h"
#include "platform/settings_preferences_store.h"
#include "support/scripted_http_server.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "support/type_text.h"
#include "ui/button.h"
#include "ui/modal_host.h"
#include "ui/text_field.h"
#include "ui/window_services.h"

#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using pocketbase::Json;

namespace {

// Counts what the client sends.
struct RequestLog {
    // URL path of each finished reply, in the order the replies finished. Requests that are never
    // answered do not appear.
    QStringList paths;
    QMetaObject::Connection connection;

    explicit RequestLog(pocketbase::PocketBase& client) {
        // The network manager is also the connection's context object, so the connection ends with
        // it. The destructor disconnects, so the lambda capturing this never runs after the log is
        // gone.
        connection = QObject::connect(client.network(), &QNetworkAccessManager::finished, client.network(),
                                      [this](QNetworkReply* reply) { paths << reply->url().path(); });
    }
    ~RequestLog() { QObject::disconnect(connection); }
};

StartupOptions optionsFor(const QString& url) {
    StartupOptions options;
    // Starts from an empty environment so variables set on the machine running the tests cannot
    // choose the backend. An empty url leaves FENNAQUIST_BACKEND_URL unset, which stands for
    // nothing configured.
    options.environment = QProcessEnvironment();
    if (!url.isEmpty())
        options.environment.insert(QStringLiteral("FENNAQUIST_BACKEND_URL"), url);
    return options;
}

} // namespace

class TestStartup final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void storedLogin_data();
    void storedLogin();
    void startupShowsTheWindow();
    void restartKeepsTheLoginUntilLogout();
    void embeddedServerWhenNothingIsConfigured();
    void addressFromThePreferences();
    void plainHttpToAnotherHostIsRefused();
    void loginIsKeptForItsOwnBackendOnly_data();
    void loginIsKeptForItsOwnBackendOnly();
    void teardownDuringTheLoginRefresh();

private:
    QString realLogin(const fqtest::DemoLogin& login);

    // One backend shared by every test of this class. It is started before any data function runs,
    // so realLogin can be called from storedLogin_data.
    std::unique_ptr<fqtest::TestBackend> m_backend;
};

void TestStartup::initTestCase() {
    prepareApplication();
    m_backend = std::make_unique<fqtest::TestBackend>();
    QVERIFY2(m_backend->start(), qPrintable(m_backend->errorString()));
}

// A stored login as the client writes it after a password login at the test server.
QString TestStartup::realLogin(const fqtest::DemoLogin& login) {
    // A throwaway store and session. waitForPersistence makes sure the login has been written
    // before it is read back, and an empty string comes back if nothing was stored.
    platform::MemoryPreferencesStore preferences;
    BackendSession session(preferences, m_backend->url());
    fqtest::waitFor(
        session.client()
            .collection(QStringLiteral("users"))
            .authWithPassword(QString::fromLatin1(login.email), QString::fromLatin1(login.password)));
    fqtest::waitFor(session.authStore().waitForPersistence());
    return preferences.stringValue(QStringLiteral("pb_auth")).value_or(QString());
}

void TestStartup::storedLogin_data() {
    QTest::addColumn<QString>("stored"); // "pb_auth"; "<none>" when absent
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("home");
    QTest::addColumn<QString>("storedAfter"); // "<same>", "<none>" or "<valid>"

    // Expected outcomes per row. No login gives no request. An expired token gives no request and
    // is kept. A real token gets one refresh, opens home and is replaced by a fresh valid login. A
    // fake token that looks valid is refused by the server on refresh and is removed. Broken JSON
    // gives no request and is left as it is.
    QTest::newRow("no stored login") << "<none>" << 0 << false << "<none>";
    QTest::newRow("expired token") << fqtest::storedLogin(fqtest::fakeToken(fqtest::anHourAgo()), "admin")
                                   << 0 << false << "<same>";
    QTest::newRow("valid token, refresh ok") << realLogin(fqtest::kDemoAdmin) << 1 << true << "<valid>";
    QTest::newRow("valid token, refresh refused")
        << fqtest::storedLogin(fqtest::fakeToken(fqtest::inOneHour()), "admin") << 1 << false << "<none>";
    QTest::newRow("invalid JSON") << R"({"token": "abc)" << 0 << false << "<same>";
}

void TestStartup::storedLogin() {
    QFETCH(QString, stored);
    QFETCH(int, requests);
    QFETCH(bool, home);
    QFETCH(QString, storedAfter);

    platform::MemoryPreferencesStore preferences;
    if (stored != QLatin1String("<none>"))
        preferences.setValue(QStringLiteral("pb_auth"), stored);
    BackendSession session(preferences, m_backend->url());
    RequestLog log(session.client());
    // Waits for persistence after the refresh so the checks below see the store in its final
    // state.
    const bool loggedIn = fqtest::waitFor(BackendSession::refreshStoredLogin(&session.client()));
    fqtest::waitFor(session.authStore().waitForPersistence());

    QCOMPARE(loggedIn, home);
    QCOMPARE(log.paths.size(), requests);
    if (requests > 0)
        QCOMPARE(log.paths.first(), QStringLiteral("/api/collections/users/auth-refresh"));
    const std::optional<QString> after = preferences.stringValue(QStringLiteral("pb_auth"));
    if (storedAfter == QLatin1String("<none>")) {
        QVERIFY(!after);
    } else if (storedAfter == QLatin1String("<valid>")) {
        QVERIFY(after);
        // "<valid>": the new stored text must hold a token valid at this moment and a model whose
        // role is admin.
        const Json saved = Json::parse(after->toStdString());
        QVERIFY(pocketbase::AuthStore::isTokenValid(QString::fromStdString(saved["token"].get<std::string>()),
                                                    QDateTime::currentMSecsSinceEpoch()));
        QCOMPARE(saved["model"]["role"].get<std::string>(), std::string("admin"));
    } else {
        // Kept until the next login or logout (an unreadable text stays as it was).
        QVERIFY(after);
        // A text that starts like stored login JSON without spaces is compared by its token only,
        // so the rest of the text may be rewritten. The broken-JSON row has a space after the
        // colon, misses this prefix and must come back unchanged.
        if (stored.startsWith(QLatin1String("{\"token\":\""))) {
            const Json saved = Json::parse(after->toStdString());
            QCOMPARE(QString::fromStdString(saved["token"].get<std::string>()),
                     QString::fromStdString(Json::parse(stored.toStdString())["token"].get<std::string>()));
        } else {
            QCOMPARE(*after, stored);
        }
    }

    // The refresh result alone decides the first screen. The testing strip must be visible in
    // every row.
    MainApp app(loggedIn);
    app.resize(1280, 800);
    app.show();
    if (home)
        QVERIFY(qobject_cast<Home*>(app.currentScreen()));
    else
        QVERIFY(qobject_cast<LoginForm*>(app.currentScreen()));
    QVERIFY(app.testingStrip()->isVisible());
}

void TestStartup::startupShowsTheWindow() {
    platform::MemoryPreferencesStore preferences;
    // A real service-role login is stored, so a full Startup must refresh it and open home for
    // that role without asking for a password.
    preferences.setValue(QStringLiteral("pb_auth"), realLogin(fqtest::kDemoService));
    Startup startup(preferences, optionsFor(m_backend->url()));
    QVERIFY2(fqtest::waitFor(startup.run()), qPrintable(startup.errorText()));
    QCOMPARE(startup.baseUrl(), m_backend->url());
    // While the Startup lives, the global pb points at its session's client.
    QCOMPARE(pb, &startup.session()->client());
    QVERIFY(startup.mainApp()->isVisible());
    QCOMPARE(startup.mainApp()->windowTitle(), QStringLiteral("ZyN Fennaquist - Die Kasse"));
    auto* home = qobject_cast<Home*>(startup.mainApp()->currentScreen());
    QVERIFY(home);
    QCOMPARE(home->role(), QStringLiteral("service"));
    // An address came from the environment, so no embedded server was started.
    QVERIFY(!startup.embeddedBackend());
}

void TestStartup::restartKeepsTheLoginUntilLogout() {
    // Three starts share one settings file in a temporary folder. Each inner block destroys its
    // Startup, and the QVERIFY(!pb) below shows that this clears the global client.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fennaquist.conf"));
    {
        platform::SettingsPreferencesStore preferences(file);
        Startup startup(preferences, optionsFor(m_backend->url()));
        QVERIFY(fqtest::waitFor(startup.run()));
        auto* form = qobject_cast<LoginForm*>(startup.mainApp()->currentScreen());
        QVERIFY(form);
        fqtest::typeText(form->emailField()->edit(), QString::fromLatin1(fqtest::kDemoAdmin.email));
        QTest::keyClick(form->emailField()->edit(), Qt::Key_Return);
        fqtest::typeText(form->passwordField()->edit(), QString::fromLatin1(fqtest::kDemoAdmin.password));
        // Return in the password field submits the form, and QTRY_VERIFY waits for the home
        // screen.
        QTest::keyClick(form->passwordField()->edit(), Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<Home*>(startup.mainApp()->currentScreen()));
        // Waits until the login is written before the store and Startup go out of scope, so the
        // second start can read it from the file.
        fqtest::waitFor(startup.session()->authStore().waitForPersistence());
    }
    QVERIFY(!pb);
    {
        // The next start skips the login form.
        platform::SettingsPreferencesStore preferences(file);
        Startup startup(preferences, optionsFor(m_backend->url()));
        QVERIFY(fqtest::waitFor(startup.run()));
        auto* home = qobject_cast<Home*>(startup.mainApp()->currentScreen());
        QVERIFY(home);
        QCOMPARE(home->role(), QStringLiteral("admin"));

        home->sideNavigation()->logoutButton()->click();
        // The logout button opens a confirm dialog on the modal host, and only confirming it logs
        // out.
        auto* dialog =
            qobject_cast<LogoutConfirmDialog*>(startup.mainApp()->services()->modalHost()->topDialog());
        QVERIFY(dialog);
        dialog->logoutButton()->click();
        QTRY_VERIFY(qobject_cast<LoginForm*>(startup.mainApp()->currentScreen()));
        fqtest::waitFor(startup.session()->authStore().waitForPersistence());
    }
    // After the logout the next start shows the login form again.
    platform::SettingsPreferencesStore preferences(file);
    // A new store on the same file shows that the logout removed the key from disk.
    QVERIFY(!preferences.contains(QStringLiteral("pb_auth")));
    Startup startup(preferences, optionsFor(m_backend->url()));
    QVERIFY(fqtest::waitFor(startup.run()));
    QVERIFY(qobject_cast<LoginForm*>(startup.mainApp()->currentScreen()));
}

void TestStartup::embeddedServerWhenNothingIsConfigured() {
    QTemporaryDir dir;
    platform::MemoryPreferencesStore preferences;
    // No URL in the environment and no "backend_url" in the preferences, so Startup has to start
    // the embedded server from the test backend binary, with its data in a folder that does not
    // exist yet.
    StartupOptions options = optionsFor(QString());
    options.embedded.program = fqtest::TestBackend::binary();
    options.embedded.dataDir = dir.filePath(QStringLiteral("share/fennaquist/backend"));
    Startup startup(preferences, options);
    QVERIFY2(fqtest::waitFor(startup.run()), qPrintable(startup.errorText()));
    QVERIFY(startup.embeddedBackend());
    QVERIFY(startup.embeddedBackend()->isRunning());
    // The embedded server is reached over loopback on a port that is not fixed, so only the prefix
    // is checked.
    QVERIFY2(startup.baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")),
             qPrintable(startup.baseUrl()));
    QVERIFY(startup.embeddedBackend()->arguments().contains(QStringLiteral("--demo")));
    QVERIFY(qobject_cast<LoginForm*>(startup.mainApp()->currentScreen()));

    // The fresh folder got the demo data: the demo cashier can log in.
    auto* form = qobject_cast<LoginForm*>(startup.mainApp()->currentScreen());
    fqtest::typeText(form->emailField()->edit(), QString::fromLatin1(fqtest::kDemoCashier.email));
    fqtest::typeText(form->passwordField()->edit(), QString::fromLatin1(fqtest::kDemoCashier.password));
    QTest::keyClick(form->passwordField()->edit(), Qt::Key_Return);
    // Waits up to 15000 ms, three times the default QTRY timeout, for the cashier login at the
    // embedded server to open home.
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<Home*>(startup.mainApp()->currentScreen()), 15000);
    QCOMPARE(qobject_cast<Home*>(startup.mainApp()->currentScreen())->role(), QStringLiteral("cashier"));

    // Stops the server explicitly and checks that it is down before the Startup is destroyed.
    startup.embeddedBackend()->stop();
    QVERIFY(!startup.embeddedBackend()->isRunning());
}

void TestStartup::addressFromThePreferences() {
    platform::MemoryPreferencesStore preferences;
    // The "backend_url" preference is used when the environment names no address.
    preferences.setValue(QStringLiteral("backend_url"), m_backend->url());
    Startup startup(preferences, optionsFor(QString()));
    QVERIFY(fqtest::waitFor(startup.run()));
    QCOMPARE(startup.baseUrl(), m_backend->url());
    QVERIFY(!startup.embeddedBackend());
}

void TestStartup::plainHttpToAnotherHostIsRefused() {
    platform::MemoryPreferencesStore preferences;
    preferences.setValue(QStringLiteral("pb_auth"),
                         fqtest::storedLogin(fqtest::fakeToken(fqtest::inOneHour()), "admin"));
    // Plain http to a host other than loopback makes run() fail, and the error text mentions
    // https.
    Startup startup(preferences, optionsFor(QStringLiteral("http://kasse.example.org")));
    QVERIFY(!fqtest::waitFor(startup.run()));
    QVERIFY2(startup.errorText().contains(QStringLiteral("https")), qPrintable(startup.errorText()));
    // Nothing was created, so the token went nowhere.
    QVERIFY(!startup.mainApp());
    QVERIFY(!startup.session());
    QVERIFY(!pb);
}

void TestStartup::loginIsKeptForItsOwnBackendOnly_data() {
    // "<same, spelled>" stands for the same backend written with a different case and a trailing
    // slash. Each other value is a real address.
    QTest::addColumn<QString>("nextUrl"); // "<same>" for the backend the login was made at
    QTest::addColumn<bool>("kept");
    QTest::newRow("same backend") << "<same>" << true;
    QTest::newRow("same backend, other spelling") << "<same, spelled>" << true;
    QTest::newRow("another port") << "http://127.0.0.1:9" << false;
    QTest::newRow("another host") << "http://localhost.invalid:8090" << false;
}

void TestStartup::loginIsKeptForItsOwnBackendOnly() {
    QFETCH(QString, nextUrl);
    QFETCH(bool, kept);
    if (nextUrl == QLatin1String("<same>"))
        nextUrl = m_backend->url();
    else if (nextUrl == QLatin1String("<same, spelled>"))
        nextUrl = m_backend->url().toUpper().replace(QStringLiteral("HTTP://"), QStringLiteral("http://")) +
                  QStringLiteral("/");

    platform::MemoryPreferencesStore preferences;
    {
        // The login is made at the test backend and stored with it.
        BackendSession session(preferences, m_backend->url());
        fqtest::waitFor(session.client()
                            .collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromLatin1(fqtest::kDemoAdmin.email),
                                              QString::fromLatin1(fqtest::kDemoAdmin.password)));
        fqtest::waitFor(session.authStore().waitForPersistence());
    }
    QVERIFY(preferences.contains(QStringLiteral("pb_auth")));

    // The next start talks to nextUrl: a login made elsewhere is neither restored nor sent.
    BackendSession next(preferences, nextUrl);
    QCOMPARE(next.authStore().isValid(), kept);
    // buildRequest shows the header a request would carry without sending anything.
    QCOMPARE(next.client().buildRequest(QStringLiteral("api/x")).hasRawHeader("Authorization"), kept);
    QCOMPARE(preferences.contains(QStringLiteral("pb_auth")), kept);
    QCOMPARE(preferences.contains(QString::fromLatin1(BackendSession::kStoredLoginBackendKey)), kept);
}

void TestStartup::teardownDuringTheLoginRefresh() {
    // A backend that takes the login refresh and never answers it.
    fqtest::ScriptedHttpServer server;
    QVERIFY(server.listen());
    // Every request is held unanswered, so the login refresh started by Startup never finishes by
    // itself.
    server.setHandler([](const fqtest::RecordedRequest&) { return fqtest::ScriptedResponse::hold(); });
    const QString stored =
        fqtest::storedLogin(fqtest::fakeToken(fqtest::inOneHour()), QStringLiteral("admin"));
    platform::MemoryPreferencesStore preferences;
    preferences.setValue(QStringLiteral("pb_auth"), stored);

    auto startup = std::make_unique<Startup>(preferences, optionsFor(server.baseUrl()));
    // run() is started but not awaited. The task is kept so it can still be awaited after the
    // Startup is destroyed.
    QCoro::Task<bool> running = startup->run();
    // Waits until the refresh has actually reached the server before tearing down.
    QTRY_COMPARE(server.heldRequests(), 1);
    QCOMPARE(server.lastRequest().path, QByteArray("/api/collections/users/auth-refresh"));

    // Torn down while the refresh waits: the aborted refresh neither clears the stored login nor
    // builds a window.
    startup.reset();
    QVERIFY(!pb);
    // The pending run ends with false once its Startup is gone.
    QVERIFY(!fqtest::waitFor(std::move(running)));
    const QWidgetList windows = QApplication::topLevelWidgets();
    // No MainApp may be left among the top-level widgets.
    for (QWidget* window : windows)
        QVERIFY(!qobject_cast<MainApp*>(window));
    // The stored login is byte for byte what was stored before the start.
    QCOMPARE(preferences.stringValue(QStringLiteral("pb_auth")), std::optional<QString>(stored));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
