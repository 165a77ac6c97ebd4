// The terminal pairing dialog driven with keys and clicks: its field errors, what it sends, how it
// treats each answer, the busy state, declining; the wire against a scripted server, and one pairing
// against the real backend.
#include "products/api_test_util.h"
#include "support/hint_fits.h"
#include "support/scripted_http_server.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "support/type_text.h"

#include "payments/sumup_pairing_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/modal_host.h"
#include "ui/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

// Opens the terminal pairing dialog over a test window and drives it with real key presses and
// mouse clicks, checking its fields, message label, buttons and what it returns. The dialog runs
// inside showPairing, a coroutine that is started and never awaited; the test polls the shared
// Outcome until done turns true. Each slot gets a new scripted server in init, and open() points
// the global client at that server or at a real backend before the dialog is created. cleanup
// tears down the window, the client and the server, in that order. The metatype declaration lets
// ScriptedResponse be a data column.
Q_DECLARE_METATYPE(fqtest::ScriptedResponse)

using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;
using pocketbase::Json;

namespace {

// The end of showDialog: whether it has ended, and with what.
struct Outcome {
    // Turns true only once showDialog has returned; result then holds what it returned.
    bool done = false;
    std::optional<PairingResult> result;
};

// With barrierDismissible false a click beside the dialog does not end it, so only the dialog's
// own buttons fill outcome.
QCoro::Task<void> showPairing(QWidget* context, SumupPairingDialog* dialog, Outcome* outcome) {
    outcome->result = co_await ui::showDialog<PairingResult>(context, dialog,
                                                             ui::DialogOptions{.barrierDismissible = false});
    outcome->done = true;
}

// Serialises a JSON value into the bytes a scripted response sends.
QByteArray json(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

} // namespace

class TestSumupPairingDialog final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    // Becomes null once the dialog is deleted; verifyStaysOpenWith and the QTRY checks use that to
    // tell whether it closed.
    QPointer<SumupPairingDialog> dialog;
    std::unique_ptr<Outcome> outcome;

    // Both accessors dereference dialog, so they are usable only while it is alive.
    QLineEdit* nameEdit() const { return dialog->nameField()->edit(); }
    QLineEdit* codeEdit() const { return dialog->codeField()->edit(); }

    // A client of baseUrl as the global pb, and the dialog open over an empty screen.
    void open(const QString& baseUrl) {
        session = std::make_unique<fqtest::GlobalClient>(baseUrl);
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        outcome = std::make_unique<Outcome>();
        dialog = new SumupPairingDialog;
        // Not awaited: the coroutine runs until the dialog is shown and suspends there, and the
        // test goes on driving the dialog.
        showPairing(window->content(), dialog, outcome.get());
        // The dialog puts the focus in the name field first; keys typed before that could land
        // elsewhere.
        QTRY_VERIFY(nameEdit()->hasFocus());
    }

    void typeInto(QLineEdit* edit, const QString& text) {
        // The field gets the focus first, with a tab reason, so the typed keys reach it.
        edit->setFocus(Qt::TabFocusReason);
        fqtest::typeText(edit, text);
    }

    // The dialog as the user sees it after a refusal: open, idle, the reason under the fields.
    void verifyStaysOpenWith(const QString& message) {
        QVERIFY(dialog);
        QVERIFY(!outcome->done);
        // value_or gives a marker no expected message equals, so a missing message fails the
        // comparison visibly.
        QCOMPARE(dialog->messageText().value_or(QStringLiteral("<none>")), message);
        QVERIFY(dialog->messageLabel()->isVisible());
        QCOMPARE(dialog->messageLabel()->text(), message);
        // Idle again means both buttons can be used for another try.
        QVERIFY(!dialog->isBusy());
        QVERIFY(dialog->pairButton()->isEnabled());
        QVERIFY(dialog->declineButton()->isEnabled());
    }

private Q_SLOTS:
    void init() {
        // A new server for each slot, so request counts and queued answers do not carry over.
        server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(server->listen());
    }

    void cleanup() {
        // The window goes first and queued events are processed before the client and the server
        // are destroyed, so the dialog is gone before what it talks to.
        window.reset();
        QCoreApplication::processEvents();
        session.reset();
        server.reset();
    }

    void showsItsTextsAndAsksForTheNameFirst() {
        open(server->baseUrl());
        QCOMPARE(dialog->title(), QStringLiteral("Kasse benennen, EC-Terminal koppeln"));
        QCOMPARE(dialog->introLabel()->text(),
                 QStringLiteral(
                     "Um ein Sumup Terminal zu pairen, das Terminal in den Pairing Modus versetzen. Den "
                     "angezeigten Code hier eingeben und auf das Beste hoffen"));
        QCOMPARE(dialog->nameField()->label(), QStringLiteral("Name der Kasse"));
        QCOMPARE(nameEdit()->placeholderText(), QStringLiteral("Bspw. Kasse 1"));
        QCOMPARE(dialog->codeField()->label(), QStringLiteral("Pairing Code vom Sumup Terminal"));
        QCOMPARE(codeEdit()->placeholderText(),
                 QStringLiteral("Wird auf dem Terminal angezeigt, wenn im Pairing Mode"));
        QCOMPARE(dialog->declineButton()->text(), QStringLiteral("Kein Terminal für diese Kasse"));
        QCOMPARE(dialog->pairButton()->text(), QStringLiteral("Koppeln"));
        // 400 px, unless the two buttons side by side or the fields' hints need more at the window's
        // text scale: both hints are shown whole.
        QCOMPARE(dialog->width(), qMax(SumupPairingDialog::kWidth, dialog->minimumSizeHint().width()));
        QCOMPARE(dialog->sizeHint().width(), dialog->width());
        // As tall as its contents at that width: no empty band under the title.
        QCOMPARE(dialog->height(), dialog->heightForWidth(dialog->width()));
        QVERIFY(fqtest::hintShownWhole(nameEdit()));
        QVERIFY(fqtest::hintShownWhole(codeEdit()));
        QVERIFY(!dialog->messageLabel()->isVisible());

        // Enter in the name field moves on to the code; nothing is sent.
        fqtest::typeText(nullptr, QStringLiteral("Kasse Süd"));
        QTest::keyClick(nameEdit(), Qt::Key_Return);
        QVERIFY(codeEdit()->hasFocus());
        QCOMPARE(nameEdit()->text(), QStringLiteral("Kasse Süd"));
        // Return in the name field sends no request.
        QCOMPARE(server->requestCount(), 0);
    }

    void fieldErrorsComeOneAtATime_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Enter in the code field") << true;
        QTest::newRow("Koppeln") << false;
    }

    // The code is checked first, then the name; each error goes with the next change of its field.
    void fieldErrorsComeOneAtATime() {
        QFETCH(bool, byEnter);
        open(server->baseUrl());
        // Return in the code field and a click on Koppeln must give the same errors in the same
        // order.
        auto attempt = [&] {
            if (byEnter)
                QTest::keyClick(codeEdit(), Qt::Key_Return);
            else
                QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
        };

        // With both fields empty only the code's error is shown; the name's waits for the next
        // attempt.
        attempt();
        QCOMPARE(dialog->codeErrorText(), std::optional<QString>(QStringLiteral("Pairing Code notwendig")));
        QCOMPARE(dialog->codeField()->errorText(), QStringLiteral("Pairing Code notwendig"));
        QCOMPARE(dialog->nameErrorText(), std::nullopt);
        QCOMPARE(dialog->nameField()->errorText(), QString());

        // Typing into the code field clears its error at once, without another attempt.
        typeInto(codeEdit(), QStringLiteral("AB12CD"));
        QCOMPARE(dialog->codeErrorText(), std::nullopt);
        QCOMPARE(dialog->codeField()->errorText(), QString());

        // The code is filled now, so this attempt shows the name's error and leaves the code
        // without one.
        attempt();
        QCOMPARE(dialog->nameErrorText(),
                 std::optional<QString>(QStringLiteral("Zum Koppeln ist eine Bezeichnung notwendig")));
        QCOMPARE(dialog->nameField()->errorText(),
                 QStringLiteral("Zum Koppeln ist eine Bezeichnung notwendig"));
        QCOMPARE(dialog->codeErrorText(), std::nullopt);

        typeInto(nameEdit(), QStringLiteral("K"));
        QCOMPARE(dialog->nameErrorText(), std::nullopt);
        // No attempt reached the server while a field error stood.
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(!dialog->isBusy());
    }

    void sendsTheTrimmedValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("body");
        // Blanks before and after are trimmed; the blanks inside the name and the lowercase code
        // stay as typed.
        QTest::newRow("blanks around both")
            << QStringLiteral("  Kasse Süd 1 ") << QStringLiteral(" ab12cd ")
            << QByteArray(R"({"reader_id":"ab12cd","reader_name":"Kasse Süd 1"})");
        // A name made only of blanks is sent as an empty string.
        QTest::newRow("name of blanks only") << QStringLiteral("   ") << QStringLiteral("AB12CD")
                                             << QByteArray(R"({"reader_id":"AB12CD","reader_name":""})");
    }

    // One POST with the code under "reader_id" and the name under "reader_name"; the answer's reader id
    // closes the dialog.
    void sendsTheTrimmedValues() {
        QFETCH(QString, name);
        QFETCH(QString, code);
        QFETCH(QByteArray, body);
        open(server->baseUrl());
        // Queued before typing, so the answer is waiting when the request comes.
        server->enqueue(ScriptedResponse::json(200, R"({"reader_id":"rdr-7"})"));
        typeInto(nameEdit(), name);
        typeInto(codeEdit(), code);
        // Return in the code field with both fields filled sends the request.
        QTest::keyClick(codeEdit(), Qt::Key_Return);

        QTRY_VERIFY(outcome->done);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(server->lastRequest().method, QByteArray("POST"));
        QCOMPARE(server->lastRequest().path, QByteArray("/api/fennaquist/sumup/pair-reader"));
        // Compared byte for byte: reader_id comes before reader_name, and ü travels as raw UTF-8.
        QCOMPARE(server->lastRequest().body, body);
        QVERIFY(outcome->result);
        QCOMPARE(outcome->result->readerId, std::optional<QString>(QStringLiteral("rdr-7")));
        QVERIFY(!outcome->result->declined);
    }

    void refusalsKeepTheDialogOpen_data() {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("message");
        // A 200 answer that is not an object, or whose reader_id is missing, empty or not a
        // string, counts as a refusal with this one message.
        const QString noId = QStringLiteral("Fehler: Keine Reader ID in Antwort");
        QTest::newRow("empty reader id") << ScriptedResponse::json(200, R"({"reader_id":""})") << noId;
        QTest::newRow("no reader id") << ScriptedResponse::json(200, R"({"id":"rdr-7"})") << noId;
        QTest::newRow("reader id not a text") << ScriptedResponse::json(200, R"({"reader_id":7})") << noId;
        QTest::newRow("answer not an object") << ScriptedResponse::json(200, R"(["rdr-7"])") << noId;
        QTest::newRow("backend message")
            << ScriptedResponse::json(
                   400,
                   json({{"code", 400}, {"message", "Pairing Code unbekannt."}, {"data", Json::object()}}))
            << QStringLiteral("Pairing Code unbekannt.");
        // Without a usable backend message, a non-JSON error and a lost connection share the fixed
        // text.
        QTest::newRow("error without message")
            << ScriptedResponse::text(502, "Bad Gateway") << QStringLiteral("Kopplung fehlgeschlagen");
        QTest::newRow("connection lost")
            << ScriptedResponse::drop() << QStringLiteral("Kopplung fehlgeschlagen");
    }

    // Fields as typed, the reason below them, ready for another try.
    void refusalsKeepTheDialogOpen() {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, message);
        open(server->baseUrl());
        // Every request is refused until the refusal has been shown (the network layer resends a
        // request once when the connection drops before an answer).
        auto refusing = std::make_shared<bool>(true);
        // The lambda holds a copy of the shared_ptr, so setting *refusing later changes what the
        // stored handler answers; a bool captured by value would keep refusing.
        server->setHandler([refusing, response](const fqtest::RecordedRequest&) {
            return *refusing ? response : ScriptedResponse::json(200, R"({"reader_id":"rdr-8"})");
        });
        typeInto(nameEdit(), QStringLiteral("Kasse 1"));
        typeInto(codeEdit(), QStringLiteral("AB12CD"));
        QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);

        // dialog is tested first because the QPointer is null if a refusal had closed it.
        QTRY_VERIFY(dialog && !dialog->isBusy());
        verifyStaysOpenWith(message);
        // The fields keep what was typed.
        QCOMPARE(nameEdit()->text(), QStringLiteral("Kasse 1"));
        QCOMPARE(codeEdit()->text(), QStringLiteral("AB12CD"));

        // The next try can succeed.
        *refusing = false;
        // Return in the code field retries with the same values.
        QTest::keyClick(codeEdit(), Qt::Key_Return);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->result->readerId, std::optional<QString>(QStringLiteral("rdr-8")));
    }

    // While the request is out both buttons are disabled, "Koppeln" turns, and Enter sends no second
    // request (which could register the terminal twice).
    void busyWhileTheRequestIsOut() {
        open(server->baseUrl());
        // The first request is refused so a message is on screen; the second is held open, which
        // is the state the rest of the test inspects.
        server->enqueue(
            ScriptedResponse::json(400, R"({"code":400,"message":"Terminal antwortet nicht.","data":{}})"));
        server->enqueue(ScriptedResponse::hold());
        typeInto(nameEdit(), QStringLiteral("Kasse 1"));
        typeInto(codeEdit(), QStringLiteral("AB12CD"));
        QTest::keyClick(codeEdit(), Qt::Key_Return);
        QTRY_VERIFY(dialog->messageText().has_value());

        QTest::keyClick(codeEdit(), Qt::Key_Return);
        // The retry has reached the server and is held there.
        QTRY_COMPARE(server->heldRequests(), 1);
        QVERIFY(dialog->isBusy());
        // Starting the retry clears the previous refusal's message.
        QCOMPARE(dialog->messageText(), std::nullopt);
        QVERIFY(!dialog->messageLabel()->isVisible());
        QVERIFY(dialog->pairButton()->isBusy());
        QVERIFY(!dialog->pairButton()->isEnabled());
        QVERIFY(!dialog->declineButton()->isEnabled());

        QTest::keyClick(codeEdit(), Qt::Key_Return);
        QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
        QTest::mouseClick(dialog->declineButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Enter, Koppeln and the decline click during the held request had no effect: still two
        // requests and the dialog still open.
        QCOMPARE(server->requestCount(), 2);
        QVERIFY(!outcome->done);

        // Answering the held request finishes the pairing with that id; the count stays 2, so
        // nothing was queued during the wait.
        server->answerHeld(1, ScriptedResponse::json(200, R"({"reader_id":"rdr-9"})"));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->result->readerId, std::optional<QString>(QStringLiteral("rdr-9")));
        QCOMPARE(server->requestCount(), 2);
    }

    void declineClosesWithDeclined() {
        open(server->baseUrl());
        typeInto(nameEdit(), QStringLiteral("Kasse 1"));
        // Declining sends no request, even with a name typed, and gives declined with no reader
        // id.
        QTest::mouseClick(dialog->declineButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->result);
        QVERIFY(outcome->result->declined);
        QCOMPARE(outcome->result->readerId, std::nullopt);
        QCOMPARE(server->requestCount(), 0);
    }

    // Against the real backend: an unknown code is refused with its message, the right one pairs.
    void pairsWithTheBackend() {
        fqtest::TestBackend backend;
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        open(backend.url());
        // The pairing request needs a logged-in cashier on the global client.
        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));

        typeInto(nameEdit(), QStringLiteral("Kasse Süd"));
        typeInto(codeEdit(), QStringLiteral("000000"));
        QTest::keyClick(codeEdit(), Qt::Key_Return);
        // The unknown code 000000 is refused; startsWith lets the backend add text after the
        // message.
        QTRY_VERIFY(dialog && !dialog->isBusy() && dialog->messageText().has_value());
        QVERIFY2(dialog->messageText()->startsWith(QStringLiteral("Pairing Code unbekannt")),
                 qPrintable(*dialog->messageText()));

        // A refusal leaves the code in the field, so it is cleared before the next code is typed.
        codeEdit()->clear();
        // The blanks around this code are trimmed before it is sent.
        typeInto(codeEdit(), QStringLiteral(" k7q2m9 "));
        QTest::keyClick(codeEdit(), Qt::Key_Return);
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->result);
        QVERIFY(outcome->result->readerId.has_value());
        QVERIFY(!outcome->result->readerId->isEmpty());
        QVERIFY(!outcome->result->declined);
    }
};

// QTEST_MAIN creates a full application, which the dialog's widgets need.
QTEST_MAIN(TestSumupPairingDialog)
#include "tst_sumup_pairing_dialog.moc"
