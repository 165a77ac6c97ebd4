// The payment-card dialog through its states, driven with keys and clicks. The payment itself is
// stood in for by canned answers; ticking off reminders talks to a real backend with the demo data.
#include "products/api_test_util.h"
#include "shopping_groups/route_client.h"
#include "support/test_backend.h"
#include "support/test_window.h"

#include "payments/payment_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/modal_host.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QTest>

using pocketbase::Json;

namespace {

// Group 4 of the demo data: no reminders of its own and no shopping group.
const QString kGroupId = QStringLiteral("grp000000000004");
const QString kGroupName = QStringLiteral("Pfadfinderstamm Sturmvogel Lüneburg");

// Holds a canned payment answer back until it is opened.
class Gate final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

QCoro::Task<api::PaymentOutcome> answerAfter(Gate* gate, api::PaymentOutcome outcome) {
    co_await qCoro(gate, &Gate::opened);
    co_return outcome;
}

QCoro::Task<api::PaymentOutcome> answerNow(api::PaymentOutcome outcome) {
    co_return outcome;
}

QCoro::Task<api::PaymentOutcome> failWith(QString what) {
    throw std::runtime_error(what.toStdString());
    co_return api::PaymentOutcome{};
}

QCoro::Task<api::PaymentOutcome> failWithFormatError(QString what) {
    throw RecordFormatError(what);
    co_return api::PaymentOutcome{};
}

api::PaymentOutcome booked(Json response) {
    return api::PaymentOutcome{std::move(response), std::nullopt};
}

api::PaymentOutcome refused(QString message) {
    return api::PaymentOutcome{std::nullopt, std::move(message)};
}

struct Outcome {
    bool done = false;
    std::optional<bool> value;
};

QCoro::Task<void> openDialog(QWidget* context, QWidget* dialog, Outcome* out) {
    out->value =
        co_await ui::showDialog<bool>(context, dialog, ui::DialogOptions{.barrierDismissible = false});
    out->done = true;
}

} // namespace

class TestPaymentDialog final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend backend;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::RouteClient> desk; // keeps the reminders, as the service desk does
    std::unique_ptr<fqtest::TestWindow> window;
    QPointer<PaymentDialog> dialog;
    Outcome outcome;

    void open(qint64 totalCents, PaymentDialog::Submit submit) {
        outcome = {};
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        dialog = new PaymentDialog(PaymentCard(QStringLiteral("ZYN0464621"), true, Group{kGroupName}),
                                   totalCents, std::move(submit));
        openDialog(window->content(), dialog, &outcome);
        QCOMPARE(window->modalHost()->topDialog(), dialog);
    }

    static QStringList visibleButtons(const PaymentDialog* d) {
        QStringList out;
        for (const ui::Button* button : d->actionButtons()) {
            if (button->isVisible())
                out << button->text();
        }
        return out;
    }

    Json send(const QString& method, const QString& path, Json body = Json::object()) {
        const fqtest::Reply reply = desk->send(method.toLatin1(), path, std::move(body));
        if (reply.status != 200)
            qWarning("request %s %s failed", qPrintable(method), qPrintable(path));
        return reply.status == 200 ? reply.body : Json();
    }

    // The group's unresolved reminders as the reminder route answers them.
    Json remindersOfGroup() {
        const Json answer =
            send(QStringLiteral("GET"), QStringLiteral("api/fennaquist/group-reminders/group/") + kGroupId);
        return answer.is_object() ? answer.value("data", Json::array()) : Json::array();
    }

    // Two reminders that are due now, as a payment answer would list them.
    Json twoDueReminders() {
        const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const char* text : {"Leihgeschirr zurückgeben", "Rechnungsadresse bestätigen"})
            send(QStringLiteral("POST"), QStringLiteral("api/fennaquist/group-reminders/group/") + kGroupId,
                 newGroupReminderJson(QString::fromUtf8(text), yesterday));
        Json due = Json::array();
        for (const Json& reminder : remindersOfGroup()) {
            if (reminder.value("reminded_at", std::string()).empty())
                due.push_back(reminder);
        }
        return due;
    }

    int remindedCount() {
        int reminded = 0;
        for (const Json& r : remindersOfGroup())
            reminded += r.value("reminded_at", std::string()).empty() ? 0 : 1;
        return reminded;
    }

    bool isReminded(const std::string& id) {
        for (const Json& r : remindersOfGroup()) {
            if (r.value("id", std::string()) == id)
                return !r.value("reminded_at", std::string()).empty();
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));
        desk = fqtest::loggedIn(backend, fqtest::kDemoService);
        QVERIFY(desk);
    }

    void cleanup() {
        window.reset();
        dialog = nullptr;
    }

    void cleanupTestCase() {
        desk.reset();
        session.reset();
    }

    void confirmTextFollowsTheTotal_data() {
        QTest::addColumn<qint64>("totalCents");
        QTest::addColumn<QString>("text");
        QTest::newRow("sale") << qint64(1250) << QStringLiteral("12,50\u00a0€ mit Guthaben von %1 bezahlen?");
        QTest::newRow("large sale") << qint64(123456)
                                    << QStringLiteral("1.234,56\u00a0€ mit Guthaben von %1 bezahlen?");
        QTest::newRow("refund without minus")
            << qint64(-350) << QStringLiteral("3,50\u00a0€ auf Guthaben von %1 erstatten?");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("Vorgang ohne Zahlung/Erstattung abschließen?");
    }

    void confirmTextFollowsTheTotal() {
        QFETCH(qint64, totalCents);
        QFETCH(QString, text);
        open(totalCents, [] { return answerNow(booked(Json{{"new_balance", 0}})); });
        QCOMPARE(dialog->state(), PaymentDialog::PaymentState::confirm);
        QCOMPARE(dialog->titleText(), QStringLiteral("Bezahlen"));
        QCOMPARE(dialog->title(), QStringLiteral("Bezahlen"));
        QCOMPARE(dialog->contentText(), text.contains(QLatin1String("%1")) ? text.arg(kGroupName) : text);
        QCOMPARE(visibleButtons(dialog),
                 (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("Bestätigen")}));
        // "Bestätigen" has the keyboard: the cashier confirms with Enter.
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
    }

    // Enter confirms; while the payment runs nothing closes the dialog; the booked payment shows the
    // new balance and closes the dialog with true after two seconds.
    void bookedPaymentClosesAfterTwoSeconds() {
        Gate gate;
        open(1250, [&gate] { return answerAfter(&gate, booked(Json{{"new_balance", 12345}})); });
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QCOMPARE(dialog->state(), PaymentDialog::PaymentState::loading);
        QCOMPARE(dialog->title(), QStringLiteral("Verarbeitung..."));
        QCOMPARE(visibleButtons(dialog), QStringList());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog->requestClose());
        QCOMPARE(window->modalHost()->topDialog(), dialog);

        Q_EMIT gate.opened();
        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::success);
        QCOMPARE(dialog->title(), QStringLiteral("Erfolgreich"));
        QCOMPARE(dialog->contentText(),
                 QStringLiteral("Zahlung erfolgreich. Aktuelles Guthaben: 123,45\u00a0€"));
        QCOMPARE(dialog->newBalanceCents(), qint64(12345));
        QCOMPARE(visibleButtons(dialog), QStringList());
        QVERIFY(!outcome.done);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QCOMPARE(outcome.value, std::optional<bool>(true));
    }

    void refusalShowsTheBackendsMessage() {
        open(1250, [] { return answerNow(refused(QStringLiteral("Das Guthaben reicht nicht aus."))); });
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QCOMPARE(dialog->state(), PaymentDialog::PaymentState::error);
        QCOMPARE(dialog->title(), QStringLiteral("Fehler"));
        QCOMPARE(dialog->contentText(), QStringLiteral("Das Guthaben reicht nicht aus."));
        QCOMPARE(visibleButtons(dialog), QStringList{QStringLiteral("Schließen")});
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::nullopt);
    }

    // A booked payment whose answer cannot be read, or a failure that is no refusal, ends in the error
    // state with the failure's text: never a dialog stuck in "Verarbeitung...".
    void unreadableAnswerShowsTheFailure_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("text");
        QTest::newRow("no balance")
            << 0 << R"({"reminder": []})"
            << "Unerwartete Antwort des Servers auf die Zahlung: \"new_balance\" fehlt oder "
               "ist keine ganze Zahl";
        QTest::newRow("balance as text")
            << 0 << R"({"new_balance": "12"})"
            << "Unerwartete Antwort des Servers auf die Zahlung: \"new_balance\" fehlt "
               "oder ist keine ganze Zahl";
        QTest::newRow("reminders not a list")
            << 0 << R"({"new_balance": 5, "reminder": {}})"
            << "Unerwartete Antwort des Servers auf die Zahlung: \"reminder\" ist "
               "keine Liste";
        QTest::newRow("reminder without owner")
            << 0
            << R"({"new_balance": 5, "reminder": [{"id": "r1", "remind_start": "2026-07-14 22:00:00.000Z"}]})"
            << "Reminder has neither group nor shopping_group";
        QTest::newRow("answer not an object")
            << 1 << ""
            << "Unerwartete Antwort des Servers auf die Zahlung: kein JSON-Objekt";
        QTest::newRow("transport failure") << 2 << ""
                                           << "connection reset";
    }

    void unreadableAnswerShowsTheFailure() {
        QFETCH(int, kind);
        QFETCH(QString, response);
        QFETCH(QString, text);
        PaymentDialog::Submit submit;
        if (kind == 0)
            submit = [response] {
                return answerNow(booked(Json::parse(response.toStdString())));
            };
        else if (kind == 1)
            submit = [text] {
                return failWithFormatError(text);
            };
        else
            submit = [text] {
                return failWith(text);
            };
        open(1250, submit);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::error);
        QCOMPARE(dialog->contentText(), text);
        QCOMPARE(visibleButtons(dialog), QStringList{QStringLiteral("Schließen")});
    }

    // Escape asks to close from outside the buttons: accepted before the payment and after a refusal
    // (no result), and after a booked payment with true, so the till never keeps a paid cart.
    void escapeClosesWhereItIsSafe_data() {
        QTest::addColumn<bool>("confirmFirst");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("expected");
        QTest::newRow("before confirming") << false << QString() << false;
        QTest::newRow("after a refusal") << true << QStringLiteral("Abgelehnt") << false;
        QTest::newRow("after the booking") << true << QString() << true;
    }

    void escapeClosesWhereItIsSafe() {
        QFETCH(bool, confirmFirst);
        QFETCH(QString, refusal);
        QFETCH(bool, expected);
        open(-350, [refusal] {
            return answerNow(refusal.isEmpty() ? booked(Json{{"new_balance", 100}}) : refused(refusal));
        });
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
        if (confirmFirst)
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value.value_or(false), expected);
    }

    // The due reminders must all be ticked off before the dialog can be finished; every tick is
    // recorded on the backend as "reminded now".
    void remindersAreTickedOffBeforeFinishing() {
        const Json due = twoDueReminders();
        QCOMPARE(due.size(), std::size_t(2));
        open(899, [due] { return answerNow(booked(Json{{"new_balance", 8701}, {"reminder", due}})); });
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::reminders);
        QCOMPARE(dialog->title(), QStringLiteral("Erinnerungen"));
        QCOMPARE(dialog->contentText(),
                 QStringLiteral("Zahlung erfolgreich. Aktuelles Guthaben: 87,01\u00a0€"));
        QCOMPARE(visibleButtons(dialog), QStringList{QStringLiteral("Fertig")});
        QVERIFY(!dialog->doneButton()->isEnabled());
        const QList<ReminderRow*> rows = dialog->reminderRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->description(), QStringLiteral("Leihgeschirr zurückgeben"));
        QCOMPARE(rows[1]->description(), QStringLiteral("Rechnungsadresse bestätigen"));
        QVERIFY(!rows[0]->isTicked() && !rows[1]->isTicked());

        // Not finished yet: closing from outside is refused.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog->requestClose());
        QCOMPARE(window->modalHost()->topDialog(), dialog);

        // A click on the first check box ticks it at once and disables the row.
        QTest::mouseClick(rows[0]->checkBox(), Qt::LeftButton);
        QVERIFY(rows[0]->isTicked());
        QVERIFY(rows[0]->checkBox()->isChecked());
        QVERIFY(!rows[0]->isEnabled());
        QVERIFY(!dialog->doneButton()->isEnabled());
        // A ticked row cannot be unticked.
        QTest::mouseClick(rows[0]->checkBox(), Qt::LeftButton);
        QVERIFY(rows[0]->isTicked());

        // The second by a click on its text.
        QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 5, rows[1]->height() / 2));
        QVERIFY(rows[1]->isTicked());
        QVERIFY(dialog->doneButton()->isEnabled());

        // Both ticks reach the backend as the reminded time; nothing else of the reminders changes.
        QTRY_COMPARE_WITH_TIMEOUT(remindedCount(), 2, 5000);
        QCOMPARE(remindersOfGroup().size(), std::size_t(2));
        for (const Json& reminder : remindersOfGroup()) {
            QCOMPARE(reminder.value("isResolved", true), false);
            const QDateTime remindedAt = QDateTime::fromString(
                QString::fromStdString(reminder.value("reminded_at", std::string())).replace(' ', 'T'),
                Qt::ISODateWithMs);
            QVERIFY(qAbs(remindedAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        }

        QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<bool>(true));
    }

    // A tick the backend does not take is undone with a toast; the cashier ticks again.
    // Keyboard only: a failure puts the keyboard on "Schließen"; Space ticks one reminder after the
    // other and then the keyboard is on "Fertig", so Enter finishes.
    void keyboardOnlyThroughTheStates() {
        open(1250, [] { return answerNow(refused(QStringLiteral("Das Guthaben reicht nicht aus."))); });
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::error);
        QTRY_VERIFY(dialog->closeButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::nullopt);

        const Json due = twoDueReminders();
        open(899, [due] { return answerNow(booked(Json{{"new_balance", 8701}, {"reminder", due}})); });
        QTRY_VERIFY(dialog->confirmButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::reminders);
        const QList<ReminderRow*> rows = dialog->reminderRows();
        QCOMPARE(rows.size(), 2);
        for (ReminderRow* row : rows) {
            QTRY_VERIFY(row->checkBox()->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QTRY_VERIFY(row->isTicked());
        }
        QTRY_VERIFY(dialog->doneButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<bool>(true));
    }

    void failedTickIsUndone() {
        // Reminders of the previous case are reminded today; new ones are due again.
        const Json due = twoDueReminders();
        QVERIFY(due.size() >= 1);
        const Json first = Json::array({due.at(0)});
        open(899, [first] { return answerNow(booked(Json{{"new_balance", 8701}, {"reminder", first}})); });
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->state(), PaymentDialog::PaymentState::reminders);
        ReminderRow* row = dialog->reminderRows().value(0);
        QVERIFY(row);

        // Without a login the backend refuses the update.
        session->client()->authStore()->clear();
        QTest::mouseClick(row->checkBox(), Qt::LeftButton);
        QVERIFY(row->isTicked());
        QVERIFY(dialog->doneButton()->isEnabled());
        QTRY_VERIFY(!row->isTicked());
        QVERIFY(row->isEnabled());
        QVERIFY(!dialog->doneButton()->isEnabled());
        QVERIFY(window->toasts()->isShowing());
        QCOMPARE(window->toasts()->kind(), ui::ToastKind::Error);
        QVERIFY2(window->toasts()->text().startsWith(QStringLiteral("Konnte Erinnerung nicht markieren: ")),
                 qPrintable(window->toasts()->text()));
        QVERIFY(!dialog->requestClose());

        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));
        QTest::mouseClick(row->checkBox(), Qt::LeftButton);
        QVERIFY(row->isTicked());
        QTest::mouseClick(dialog->doneButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<bool>(true));
        // The tick that was sent before closing still arrives.
        QTRY_VERIFY_WITH_TIMEOUT(isReminded(first.at(0).value("id", std::string())), 5000);
    }
};

QTEST_MAIN(TestPaymentDialog)
#include "tst_payment_dialog.moc"
