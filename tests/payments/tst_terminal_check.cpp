// The paired-terminal store and the home shell's start-up check: when pairing is offered, what a
// decline or a pairing leaves in the preferences, and what happens when the shell goes away.
#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "payments/sumup_pairing_dialog.h"
#include "payments/sumup_reader_service.h"
#include "payments/terminal_check.h"
#include "platform/preferences_store.h"
#include "platform/settings_preferences_store.h"
#include "ui/button.h"
#include "ui/modal_host.h"
#include "ui/text_field.h"
#include "ui/window_services.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;

namespace {

const QString kReaderId = QString::fromLatin1(SumupReaderService::kReaderIdKey);
const QString kDeclined = QString::fromLatin1(SumupReaderService::kPairingDeclinedKey);
constexpr auto kShortDelay = 20ms;

// Runs the check and notes when it has ended.
QCoro::Task<void> runCheck(QWidget* shell, SumupReaderService service, std::function<void()> markPaired,
                           std::chrono::milliseconds delay, std::shared_ptr<bool> done) {
    co_await terminal_check::checkForPairing(shell, service, std::move(markPaired), delay);
    *done = true;
}

} // namespace

class TestTerminalCheck final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    std::unique_ptr<platform::MemoryPreferencesStore> preferences;
    QPointer<QWidget> shell;
    int marked = 0;
    std::shared_ptr<bool> done;

    void start(std::chrono::milliseconds delay = kShortDelay) {
        done = std::make_shared<bool>(false);
        runCheck(
            shell, SumupReaderService(*preferences), [this] { ++marked; }, delay, done);
    }

    SumupPairingDialog* pairingDialog() const {
        return qobject_cast<SumupPairingDialog*>(window->modalHost()->topDialog());
    }

private Q_SLOTS:
    void init() {
        server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(server->listen());
        session = std::make_unique<fqtest::GlobalClient>(server->baseUrl());
        preferences = std::make_unique<platform::MemoryPreferencesStore>();
        shell = new QWidget;
        window = std::make_unique<fqtest::TestWindow>(shell);
        QVERIFY(window->showAndActivate());
        marked = 0;
    }

    void cleanup() {
        window.reset();
        QCoreApplication::processEvents();
        if (done)
            QTRY_VERIFY(*done);
        done.reset();
        session.reset();
        server.reset();
        preferences.reset();
    }

    void readerService_data() {
        QTest::addColumn<QVariant>("readerId");
        QTest::addColumn<QVariant>("declined");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<bool>("prompt");
        const QVariant none;
        QTest::newRow("first start") << none << none << QString() << true;
        QTest::newRow("declined") << none << QVariant(true) << QString() << false;
        QTest::newRow("declined, as the settings file gives it back")
            << none << QVariant(QStringLiteral("true")) << QString() << false;
        QTest::newRow("decline mark false") << none << QVariant(false) << QString() << true;
        QTest::newRow("paired") << QVariant(QStringLiteral("rdr-7")) << none << QStringLiteral("rdr-7")
                                << false;
        QTest::newRow("paired and declined")
            << QVariant(QStringLiteral("rdr-7")) << QVariant(true) << QStringLiteral("rdr-7") << false;
        QTest::newRow("empty reader id counts as none") << QVariant(QString()) << none << QString() << true;
    }

    void readerService() {
        QFETCH(QVariant, readerId);
        QFETCH(QVariant, declined);
        QFETCH(QString, expectedId);
        QFETCH(bool, prompt);
        if (readerId.isValid())
            preferences->setValue(kReaderId, readerId);
        if (declined.isValid())
            preferences->setValue(kDeclined, declined);
        const SumupReaderService service(*preferences);
        QCOMPARE(service.getReaderId().value_or(QString()), expectedId);
        QCOMPARE(service.hasPairedReader(), !expectedId.isEmpty());
        QCOMPARE(service.shouldPromptForPairing(), prompt);
    }

    // Through the real settings file, across "restarts" (new store objects on the same file).
    void declineLastsUntilAPairing() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("fennaquist.conf"));
        {
            platform::SettingsPreferencesStore store(file);
            SumupReaderService(store).declinePairing();
        }
        {
            platform::SettingsPreferencesStore store(file);
            const SumupReaderService service(store);
            QVERIFY(!service.shouldPromptForPairing());
            QVERIFY(!service.hasPairedReader());
            SumupReaderService(store).setReaderId(QStringLiteral("rdr-7"));
        }
        platform::SettingsPreferencesStore store(file);
        const SumupReaderService service(store);
        QCOMPARE(service.getReaderId(), std::optional<QString>(QStringLiteral("rdr-7")));
        QVERIFY(!store.contains(kDeclined));
        QVERIFY(!service.shouldPromptForPairing());
    }

    void pairedTillIsMarkedWithoutAsking_data() {
        QTest::addColumn<bool>("declinedBefore");
        QTest::newRow("paired") << false;
        QTest::newRow("paired after a decline mark was left") << true;
    }

    void pairedTillIsMarkedWithoutAsking() {
        QFETCH(bool, declinedBefore);
        preferences->setValue(kReaderId, QStringLiteral("rdr-7"));
        if (declinedBefore)
            preferences->setValue(kDeclined, true);
        start();
        QTRY_VERIFY(*done);
        QCOMPARE(marked, 1);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
        QCOMPARE(server->requestCount(), 0);
    }

    void declinedTillIsNotAsked() {
        preferences->setValue(kDeclined, true);
        const int writes = preferences->writeCount();
        start();
        QTRY_VERIFY(*done);
        QCOMPARE(marked, 0);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
        QCOMPARE(preferences->writeCount(), writes);
    }

    // The usual half second: the dialog is not there at once, then it is and cannot be clicked away;
    // declining is remembered and the next start does not ask.
    void firstStartAsksAndRemembersADecline() {
        start(terminal_check::kPairingCheckDelay);
        QCoreApplication::processEvents();
        QCOMPARE(window->modalHost()->dialogCount(), 0);
        QTRY_VERIFY(pairingDialog());

        QTest::mouseClick(window->modalHost()->topBarrier(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(pairingDialog()->nameField()->edit(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(pairingDialog());
        QVERIFY(!*done);

        QTest::mouseClick(pairingDialog()->declineButton(), Qt::LeftButton);
        QTRY_VERIFY(*done);
        QCOMPARE(preferences->boolValue(kDeclined), std::optional<bool>(true));
        QVERIFY(!preferences->contains(kReaderId));
        QCOMPARE(marked, 0);

        start();
        QTRY_VERIFY(*done);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
    }

    // A pairing stores the id, removes the decline mark and turns the till's terminal payment on.
    void pairingStoresTheReaderAndMarksTheTill() {
        server->enqueue(ScriptedResponse::json(200, R"({"reader_id":"rdr-7"})"));
        start();
        QTRY_VERIFY(pairingDialog());
        SumupPairingDialog* dialog = pairingDialog();
        fqtest::typeText(dialog->nameField()->edit(), QStringLiteral("Kasse 1"));
        dialog->codeField()->edit()->setFocus();
        fqtest::typeText(dialog->codeField()->edit(), QStringLiteral("AB12CD"));
        QTest::keyClick(dialog->codeField()->edit(), Qt::Key_Return);

        QTRY_VERIFY(*done);
        QCOMPARE(preferences->stringValue(kReaderId), std::optional<QString>(QStringLiteral("rdr-7")));
        QVERIFY(!preferences->contains(kDeclined));
        QCOMPARE(marked, 1);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
    }

    // An answer without a reader id stores nothing; the dialog stays for another try or a decline.
    void answerWithoutReaderIdStoresNothing() {
        server->enqueue(ScriptedResponse::json(200, R"({"reader_id":""})"));
        start();
        QTRY_VERIFY(pairingDialog());
        SumupPairingDialog* dialog = pairingDialog();
        fqtest::typeText(dialog->nameField()->edit(), QStringLiteral("Kasse 1"));
        dialog->codeField()->edit()->setFocus();
        fqtest::typeText(dialog->codeField()->edit(), QStringLiteral("AB12CD"));
        QTest::keyClick(dialog->codeField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(dialog->messageText(),
                     std::optional<QString>(QStringLiteral("Fehler: Keine Reader ID in Antwort")));
        QCOMPARE(preferences->writeCount(), 0);
        QVERIFY(!*done);

        QTest::mouseClick(dialog->declineButton(), Qt::LeftButton);
        QTRY_VERIFY(*done);
        QVERIFY(!preferences->contains(kReaderId));
        QCOMPARE(preferences->boolValue(kDeclined), std::optional<bool>(true));
        QCOMPARE(marked, 0);
    }

    void shellGoneBeforeTheCheck() {
        start();
        delete shell;
        QTRY_VERIFY(*done);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
        QCOMPARE(preferences->writeCount(), 0);
        QCOMPARE(marked, 0);
    }

    // Logout while the dialog is open: the window closes the dialog and replaces the shell. The user
    // never answered, so nothing is stored and the next login asks again.
    void screenChangeWhileAskingStoresNothing() {
        start();
        QTRY_VERIFY(pairingDialog());
        window->services()->closeAll();
        window->setContent(new QWidget);
        QTRY_VERIFY(*done);
        QCOMPARE(preferences->writeCount(), 0);
        QCOMPARE(marked, 0);
    }

    // A dialog closed without an answer while the shell stays shown counts as declining.
    void dialogClosedWithoutAnswerCountsAsDecline() {
        start();
        QTRY_VERIFY(pairingDialog());
        window->modalHost()->closeAll();
        QTRY_VERIFY(*done);
        QCOMPARE(preferences->boolValue(kDeclined), std::optional<bool>(true));
        QCOMPARE(marked, 0);
    }
};

QTEST_MAIN(TestTerminalCheck)
#include "tst_terminal_check.moc"
