#include "app/home.h"
#include "app/login_form.h"
#include "app/main_app.h"
#include "app/startup.h"
#include "common/pb.h"
#include "platform/preferences_store.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "support/type_text.h"
#include "ui/button.h"
#include "ui/spinner.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"
#include "ui/window_services.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

// The login screen as start-up shows it without a stored login.
struct LoginScreen {
    platform::MemoryPreferencesStore preferences;
    BackendSession session;
    MainApp app{false};
    QStringList requests;

    explicit LoginScreen(const QString& url)
        : session(preferences, url) {
        QObject::connect(session.client().network(), &QNetworkAccessManager::finished, &app,
                         [this](QNetworkReply* reply) { requests << reply->url().path(); });
        app.resize(1280, 800);
        app.show();
        app.activateWindow();
    }

    LoginForm* form() const { return qobject_cast<LoginForm*>(app.currentScreen()); }
    QLineEdit* email() const { return form()->emailField()->edit(); }
    QLineEdit* password() const { return form()->passwordField()->edit(); }
    ui::ToastHost* toasts() const { return app.services()->toasts(); }
    void key(Qt::Key key) const { QTest::keyClick(app.windowHandle(), key); }
    int inFlight() const {
        return static_cast<int>(session.client().network()->findChildren<QNetworkReply*>().size());
    }
};

} // namespace

class TestLoginForm final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void enterInEmailMovesOnEnterInPasswordValidates();
    void validationMessages_data();
    void validationMessages();
    void messagesOnlyWhenSubmitted();
    void doubleEnterSendsOneLogin();
    void wrongPasswordShowsToastAndKeepsTheForm();
    void unreachableServerShowsTheSameToast();
    void eyeShowsAndHidesThePassword();

private:
    std::unique_ptr<fqtest::TestBackend> m_backend;
};

void TestLoginForm::initTestCase() {
    prepareApplication();
    m_backend = std::make_unique<fqtest::TestBackend>();
    QVERIFY2(m_backend->start(), qPrintable(m_backend->errorString()));
}

void TestLoginForm::enterInEmailMovesOnEnterInPasswordValidates() {
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    // The e-mail field has the keyboard when the screen appears.
    QTRY_COMPARE(QApplication::focusWidget(), screen.email());

    screen.key(Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), screen.password());
    QCOMPARE(screen.form()->emailField()->errorText(), QString());
    QCOMPARE(screen.form()->passwordField()->errorText(), QString());

    screen.key(Qt::Key_Return);
    QCOMPARE(screen.form()->emailField()->errorText(), QStringLiteral("Bitte E-Mail eingeben."));
    QCOMPARE(screen.form()->passwordField()->errorText(), QStringLiteral("Bitte Passwort eingeben."));
    QVERIFY(!screen.form()->isLoading());
    QCoreApplication::processEvents();
    QCOMPARE(screen.requests, QStringList());
}

void TestLoginForm::validationMessages_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailError");
    QTest::addColumn<QString>("passwordError");
    QTest::newRow("no at sign") << "kasse.fennaquist.example"
                                << "x"
                                << "Keine gültige E-Mail Adresse"
                                << "";
    QTest::newRow("no domain") << "kasse@"
                               << ""
                               << "Keine gültige E-Mail Adresse"
                               << "Bitte Passwort eingeben.";
    QTest::newRow("leading space is not trimmed") << " kasse@fennaquist.example"
                                                  << "x"
                                                  << "Keine gültige E-Mail Adresse"
                                                  << "";
    QTest::newRow("password missing") << "kasse@fennaquist.example"
                                      << ""
                                      << ""
                                      << "Bitte Passwort eingeben.";
}

void TestLoginForm::validationMessages() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailError);
    QFETCH(QString, passwordError);
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    QTRY_COMPARE(QApplication::focusWidget(), screen.email());
    fqtest::typeText(nullptr, email);
    screen.key(Qt::Key_Return);
    fqtest::typeText(nullptr, password);
    screen.key(Qt::Key_Return);
    QCOMPARE(screen.form()->emailField()->errorText(), emailError);
    QCOMPARE(screen.form()->passwordField()->errorText(), passwordError);
    QVERIFY(!screen.form()->isLoading());
    QCOMPARE(screen.inFlight(), 0);
}

void TestLoginForm::messagesOnlyWhenSubmitted() {
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    fqtest::typeText(screen.email(), QStringLiteral("kein-at"));
    QCOMPARE(screen.form()->emailField()->errorText(), QString());
    // The button submits like Enter.
    QTest::mouseClick(screen.form()->loginButton(), Qt::LeftButton);
    QCOMPARE(screen.form()->emailField()->errorText(), QStringLiteral("Keine gültige E-Mail Adresse"));
    QVERIFY(screen.email()->property("error").toBool());
    // Fixed and submitted again: the messages go.
    fqtest::typeText(screen.email(), QStringLiteral("@fennaquist.example"));
    fqtest::typeText(screen.password(), QStringLiteral("falsch"));
    QTest::mouseClick(screen.form()->loginButton(), Qt::LeftButton);
    QCOMPARE(screen.form()->emailField()->errorText(), QString());
    QCOMPARE(screen.form()->passwordField()->errorText(), QString());
    QTRY_COMPARE(screen.toasts()->text(), QString::fromUtf8(LoginForm::kWrongLogin));
}

void TestLoginForm::doubleEnterSendsOneLogin() {
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    QTRY_COMPARE(QApplication::focusWidget(), screen.email());
    fqtest::typeText(nullptr, QString::fromLatin1(fqtest::kDemoAdmin.email));
    screen.key(Qt::Key_Return);
    fqtest::typeText(nullptr, QString::fromLatin1(fqtest::kDemoAdmin.password));
    screen.key(Qt::Key_Return);
    screen.key(Qt::Key_Return);
    QTest::mouseClick(screen.form()->loginButton(), Qt::LeftButton);

    // One request in flight; the button shows progress and cannot be pressed.
    QCOMPARE(screen.inFlight(), 1);
    QVERIFY(screen.form()->isLoading());
    QVERIFY(screen.form()->loginButton()->isBusy());
    QVERIFY(!screen.form()->loginButton()->isEnabled());
    QCOMPARE(screen.form()->loginButton()->text(), QString());
    QVERIFY(screen.form()->loginButton()->findChild<ui::Spinner*>()->isVisible());

    QTRY_VERIFY(qobject_cast<Home*>(screen.app.currentScreen()));
    QCOMPARE(screen.requests, QStringList{QStringLiteral("/api/collections/users/auth-with-password")});
    QVERIFY(pb->authStore()->isValid());
    QCOMPARE(qobject_cast<Home*>(screen.app.currentScreen())->role(), QStringLiteral("admin"));
    fqtest::waitFor(screen.session.authStore().waitForPersistence());
    QVERIFY(screen.preferences.contains(QStringLiteral("pb_auth")));
    QVERIFY(!screen.toasts()->isShowing());
}

void TestLoginForm::wrongPasswordShowsToastAndKeepsTheForm() {
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    QTRY_COMPARE(QApplication::focusWidget(), screen.email());
    fqtest::typeText(nullptr, QString::fromLatin1(fqtest::kDemoCashier.email));
    screen.key(Qt::Key_Return);
    fqtest::typeText(nullptr, QStringLiteral("Größe-€-falsch"));
    screen.key(Qt::Key_Return);
    QVERIFY(screen.form()->isLoading());

    QTRY_VERIFY(!screen.form()->isLoading());
    QCOMPARE(screen.toasts()->text(), QStringLiteral("Falscher Benutzername oder Passwort"));
    QCOMPARE(screen.toasts()->kind(), ui::ToastKind::Plain);
    QVERIFY(qobject_cast<LoginForm*>(screen.app.currentScreen()));
    QCOMPARE(screen.email()->text(), QString::fromLatin1(fqtest::kDemoCashier.email));
    QCOMPARE(screen.password()->text(), QStringLiteral("Größe-€-falsch"));
    QVERIFY(screen.form()->loginButton()->isEnabled());
    QCOMPARE(screen.form()->loginButton()->text(), QStringLiteral("Einloggen"));
    QVERIFY(!pb->authStore()->isValid());
    QVERIFY(!screen.preferences.contains(QStringLiteral("pb_auth")));

    // Corrected, the next Enter logs in.
    screen.password()->clear();
    fqtest::typeText(screen.password(), QString::fromLatin1(fqtest::kDemoCashier.password));
    QTest::keyClick(screen.password(), Qt::Key_Return);
    QTRY_VERIFY(qobject_cast<Home*>(screen.app.currentScreen()));
    QCOMPARE(qobject_cast<Home*>(screen.app.currentScreen())->role(), QStringLiteral("cashier"));
}

void TestLoginForm::unreachableServerShowsTheSameToast() {
    // A port that was free a moment ago: nothing answers there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    LoginScreen screen(url);
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    fqtest::typeText(screen.email(), QString::fromLatin1(fqtest::kDemoAdmin.email));
    fqtest::typeText(screen.password(), QString::fromLatin1(fqtest::kDemoAdmin.password));
    QTest::keyClick(screen.password(), Qt::Key_Return);
    QTRY_COMPARE(screen.toasts()->text(), QStringLiteral("Falscher Benutzername oder Passwort"));
    QTRY_VERIFY(!screen.form()->isLoading());
    QVERIFY(qobject_cast<LoginForm*>(screen.app.currentScreen()));
}

void TestLoginForm::eyeShowsAndHidesThePassword() {
    LoginScreen screen(m_backend->url());
    QVERIFY(QTest::qWaitForWindowActive(&screen.app));
    LoginForm* form = screen.form();
    QCOMPARE(screen.password()->echoMode(), QLineEdit::Password);
    QVERIFY(!form->isPasswordShown());
    form->showPasswordAction()->trigger();
    QVERIFY(form->isPasswordShown());
    QCOMPARE(screen.password()->echoMode(), QLineEdit::Normal);
    form->showPasswordAction()->trigger();
    QCOMPARE(screen.password()->echoMode(), QLineEdit::Password);
    // The eye is not a tab stop: Tab goes from the password to the button.
    screen.password()->setFocus();
    screen.key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->loginButton());
}

QTEST_MAIN(TestLoginForm)
#include "tst_login_form.moc"
