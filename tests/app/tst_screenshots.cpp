// Renders the login form and the home shell at 1280×800. With FENNAQUIST_SCREENSHOT_DIR set, the
// pictures are written there (login.png, home.png and a few more states); without it the test only
// checks that something was drawn.
#include "app/home.h"
#include "app/login_form.h"
#include "app/main_app.h"
#include "app/side_navigation.h"
#include "app/startup.h"
#include "common/pb.h"
#include "common/toasts.h"
#include "fake_login.h"
#include "platform/preferences_store.h"
#include "support/type_text.h"
#include "ui/button.h"
#include "ui/drawer.h"
#include "ui/text_field.h"
#include "ui/window_services.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <memory>

namespace {

// Builds a logged-in session for one role: a fake login that is valid for an hour is written under
// "pb_auth", and then a BackendSession is created over the same in-memory store at a fixed local
// address. The store is declared first, so it is constructed before the session and destroyed
// after it.
struct Session {
    platform::MemoryPreferencesStore preferences;
    std::unique_ptr<BackendSession> session;

    explicit Session(const QString& role) {
        // The login must already be in the store when the BackendSession is created, so the key is
        // set before the make_unique below.
        preferences.setValue(QStringLiteral("pb_auth"),
                             fqtest::storedLogin(fqtest::fakeToken(fqtest::inOneHour()), role));
        session = std::make_unique<BackendSession>(preferences, QStringLiteral("http://127.0.0.1:9"));
    }
};

// Many colours means a drawn screen, not an empty one.
int distinctColours(const QImage& image) {
    // Only every seventh pixel in each direction is sampled. At 1280×800 that is 183 × 115
    // samples, at x = 0..1274 and y = 0..798. The result is the number of distinct colours among
    // those samples.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// Waits until the window is exposed, then runs the event loop five times so that queued layout and
// paint events are handled before a grab. A failing QVERIFY here returns only from this helper,
// and the failure is still recorded for the running test.
void settle(QWidget* window) {
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestScreenshots final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void loginForm();
    void homeShell_data();
    void homeShell();

private:
    // Grabs the window, checks that it was drawn, and writes the picture only when m_dir is set.
    void save(QWidget* window, const QString& name);
    // Output folder taken from the environment; empty means pictures are checked but never
    // written.
    QString m_dir;
};

void TestScreenshots::initTestCase() {
    // Runs before any widget is created.
    prepareApplication();
    m_dir = qEnvironmentVariable("FENNAQUIST_SCREENSHOT_DIR");
    // The mkpath result is not checked; a folder that cannot be made shows up later as a failed
    // image.save.
    if (!m_dir.isEmpty())
        QDir().mkpath(m_dir);
}

void TestScreenshots::save(QWidget* window, const QString& name) {
    const QImage image = window->grab().toImage();
    // grab() renders at the device pixel ratio, so the expected size is the logical size scaled by
    // it: 1280×800 at ratio 2 must give 2560×1600.
    QCOMPARE(image.size(), window->size() * window->devicePixelRatio());
    // Requires more than 8 distinct sampled colours, and the picture name is the failure message.
    QVERIFY2(distinctColours(image) > 8, qPrintable(name));
    if (!m_dir.isEmpty())
        QVERIFY(image.save(QDir(m_dir).filePath(name + QStringLiteral(".png"))));
}

void TestScreenshots::loginForm() {
    Session session(QStringLiteral("admin"));
    // Clears the login from the store so no stored login is left, and MainApp(false) opens on the
    // login form.
    session.session->authStore().clear();
    MainApp app(false);
    app.resize(1280, 800);
    app.show();
    settle(&app);
    save(&app, QStringLiteral("login"));

    auto* form = qobject_cast<LoginForm*>(app.currentScreen());
    QVERIFY(form);
    // Types an incomplete address and submits it, so "login-errors" shows the form after a
    // rejected submit.
    fqtest::typeText(form->emailField()->edit(), QStringLiteral("kasse@"));
    form->loginButton()->click();
    settle(&app);
    save(&app, QStringLiteral("login-errors"));

    // The busy look is switched on directly rather than through a real login, and it is switched
    // off again after the grab.
    form->loginButton()->setBusy(true);
    settle(&app);
    save(&app, QStringLiteral("login-busy"));
    form->loginButton()->setBusy(false);

    // The same form at 800×600 gives the narrow layout.
    app.resize(800, 600);
    settle(&app);
    save(&app, QStringLiteral("login-narrow"));
}

// Each row gives a role, a window width, a state to put the home shell in, and a file name. An
// empty state leaves home as it opens.
void TestScreenshots::homeShell_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("name");
    QTest::newRow("admin") << "admin" << 1280 << ""
                           << "home";
    QTest::newRow("admin products") << "admin" << 1280 << "products"
                                    << "home-products";
    QTest::newRow("admin logout") << "admin" << 1280 << "logout"
                                  << "home-logout";
    QTest::newRow("admin toast") << "admin" << 1280 << "toast"
                                 << "home-toast";
    QTest::newRow("admin drawer") << "admin" << 800 << "drawer"
                                  << "home-drawer";
    QTest::newRow("cashier") << "cashier" << 1280 << ""
                             << "home-cashier";
    QTest::newRow("cashier narrow") << "cashier" << 800 << ""
                                    << "home-cashier-narrow";
}

void TestScreenshots::homeShell() {
    QFETCH(QString, role);
    QFETCH(int, width);
    QFETCH(QString, state);
    QFETCH(QString, name);
    Session session(role);
    MainApp app(true);
    // Windows 1280 wide or wider get a height of 800, and narrower ones get 600: a width of 800
    // gives 800×600.
    app.resize(width, width >= 1280 ? 800 : 600);
    app.show();
    settle(&app);
    auto* home = qobject_cast<Home*>(app.currentScreen());
    QVERIFY(home);
    // Each state is reached through the widget a user would touch. The toast is shown on home with
    // an error text.
    if (state == QLatin1String("products"))
        home->sideNavigation()->destinations().at(Home::kProducts)->click();
    else if (state == QLatin1String("logout"))
        home->sideNavigation()->logoutButton()->click();
    else if (state == QLatin1String("drawer"))
        home->drawer()->open();
    else if (state == QLatin1String("toast"))
        SnackBarHelpers::showError(home, QStringLiteral("Produkt nicht gefunden: 4006381333931"));
    // Settles again after the state change so that the opened drawer, dialog or toast is part of
    // the grab.
    settle(&app);
    save(&app, name);
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
