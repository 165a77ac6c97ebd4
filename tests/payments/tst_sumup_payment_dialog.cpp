// Payment at the card terminal against a real backend whose simulated terminal waits for the test to
// decide each checkout; the invoice download's token handling against scripted servers.
#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_backend.h"
#include "support/test_window.h"

#include "common/api.h"
#include "payments/sumup_payment_dialog.h"
#include "platform/print_service.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/filter.h"
#include "pocketbase/realtime_service.h"
#include "till/cart.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/modal_host.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using pocketbase::Json;

namespace {

// Runs the card-terminal payment dialog end to end in two test classes. The first starts one
// backend for the whole class, logs in a cashier on the global client and an admin in StaffClient,
// pairs a fresh reader per slot, opens the dialog, waits until the dialog follows the checkout's
// realtime topic and then decides the checkout through the backend, checking the dialog's state,
// the booked purchase and the recorded print jobs. The second answers every request from one
// handler over two scripted servers and checks what the dialog sends, including which server gets
// the auth token. main runs both classes, one after the other, in one QApplication.
const QString kTopicPrefix = QStringLiteral("sumup_transactions/");
// The text the dialog shows when its time limit runs out.
const QString kTimeoutText =
    QStringLiteral("Zeitüberschreitung. Bitte am Terminal prüfen, ob Zahlung erfolgt ist");
// The dialog's text starts with this, and the backend's reason follows it.
const QString kBookingWarning = QStringLiteral(
    "WARNUNG: Zahlung erfolgte am Terminal, aber interne Verbuchung fehlgeschlagen. Bitte Service "
    "verständigen. Fehler: ");

// done turns true when the opening coroutine returns; sale holds openSale's result and purchaseId
// openTopup's.
struct Outcome {
    bool done = false;
    std::optional<bool> sale;
    std::optional<QString> purchaseId;
};

// Not dismissible by a click beside the dialog, so only its own buttons end it.
QCoro::Task<void> openSale(QWidget* context, QWidget* dialog, Outcome* out) {
    out->sale =
        co_await ui::showDialog<bool>(context, dialog, ui::DialogOptions{.barrierDismissible = false});
    out->done = true;
}

// A top-up the way the service desk opens one: through the entry point that awaits a QString.
QCoro::Task<void> openTopup(QWidget* context, qint64 totalCents, QString cartJson,
                            SumupPaymentDialog::Options options, Outcome* out) {
    out->purchaseId = co_await SumupPaymentDialog::topUpAtTerminal(context, totalCents, std::move(cartJson),
                                                                   std::move(options));
    out->done = true;
}

// A fixed 1250 cents and no reader id in the options, so no checkout can start; the test only sees
// what payAtTerminal gives back.
QCoro::Task<void> payFromTill(QWidget* context, QString cartJson, platform::PrintService* printer,
                              std::optional<bool>* paid) {
    *paid = co_await SumupPaymentDialog::payAtTerminal(context, 1250, std::move(cartJson), std::nullopt,
                                                       SumupPaymentDialog::Options{std::nullopt, printer});
}

// A second, non-global client: the shop's admin deciding checkouts and reading records.
struct StaffClient {
    // Declared before client, which gets its address, so the store exists when client is built and
    // the admin's login is kept apart from the global client's.
    pocketbase::AuthStore store;
    pocketbase::PocketBase client;

    explicit StaffClient(const QString& url)
        : client(url, &store) {}

    // True when the password login on the users collection gives a value.
    bool login() {
        return fqtest::runTask(client.collection(QStringLiteral("users"))
                                   .authWithPassword(QString::fromUtf8(fqtest::kDemoAdmin.email),
                                                     QString::fromUtf8(fqtest::kDemoAdmin.password)))
            .value.has_value();
    }

    // The answer's JSON, or nullopt when the request failed.
    std::optional<Json> send(const QByteArray& method, const QString& path, Json body) {
        pocketbase::SendOptions options;
        options.method = method;
        options.body = std::move(body);
        return fqtest::runTask(client.send(path, std::move(options))).value;
    }

    // Page 1 with one item: the first record the filter matches, or nullopt when the request
    // failed or nothing matched.
    std::optional<pocketbase::RecordModel> first(const QString& collection, const QString& filter) {
        const auto page = fqtest::runTask(client.collection(collection)
                                              .getList(1, 1,
                                                       [&] {
                                                           pocketbase::ListOptions o;
                                                           o.filter = filter;
                                                           return o;
                                                       }()))
                              .value;
        if (!page || page->items.isEmpty())
            return std::nullopt;
        return page->items.first();
    }
};

// A token the client takes as a valid login: a JWT whose "exp" lies an hour ahead.
QString validToken() {
    // Base64url without trailing padding, the form the parts of a JWT take.
    const auto part = [](const QByteArray& json) {
        return QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // exp is the current time plus 3600 seconds, one hour.
    const QByteArray payload =
        QJsonDocument(QJsonObject{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600}})
            .toJson(QJsonDocument::Compact);
    return part("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + QLatin1Char('.') + part(payload) +
           QStringLiteral(".c2ln");
}

} // namespace

class TestSumupPaymentDialog final : public QObject {
    Q_OBJECT

private:
    // One backend for the whole class, started in initTestCase, so records of earlier slots stay
    // in it; pairFreshReader keeps the slots' checkouts apart.
    fqtest::TestBackend backend{
        fqtest::TestBackend::Options{.demo = true,
                                     .extraArgs = {QStringLiteral("--test-hooks")},
                                     .extraEnv = {QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}}};
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<StaffClient> staff;
    std::unique_ptr<fqtest::TestWindow> window;
    platform::RecordingPrintService printer;
    QPointer<SumupPaymentDialog> dialog;
    Outcome outcome;
    // Counter behind pairFreshReader's codes.
    int readers = 0;
    QString cartJson;
    qint64 cartTotal = 0;

    // A terminal no other test has used, so no checkout of another test blocks it.
    QString pairFreshReader() {
        // The first call gives ECPAY001 and the next ECPAY002: the counter padded to three digits
        // with zeros.
        const QString code = QStringLiteral("ECPAY%1").arg(++readers, 3, 10, QLatin1Char('0'));
        pocketbase::SendOptions options;
        options.method = "POST";
        options.body = Json{{"reader_id", code.toStdString()}, {"reader_name", "Kasse Test"}};
        // Sent through the cashier's global client.
        const auto answer =
            fqtest::runTask(session->client()->send(QStringLiteral("api/fennaquist/sumup/pair-reader"),
                                                    std::move(options)))
                .value;
        // Empty when the pairing failed or the answer has no reader_id.
        return answer ? QString::fromStdString(answer->value("reader_id", std::string())) : QString();
    }

    // isTopup picks the entry point; totalCents defaults to the cart's total, and tssId is passed
    // only to the sale dialog.
    void open(std::optional<QString> readerId, bool isTopup,
              std::chrono::milliseconds timeout = SumupPaymentDialog::kTerminalTimeout,
              std::optional<qint64> totalCents = std::nullopt, std::optional<QString> tssId = std::nullopt) {
        // Reset so that an earlier slot's result cannot satisfy this slot's QTRY checks.
        outcome = {};
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        const SumupPaymentDialog::Options options{readerId, &printer, timeout};
        if (isTopup) {
            // openTopup creates the dialog itself; the coroutine runs until the dialog is shown,
            // so the modal host's top dialog is it once the call returns.
            openTopup(window->content(), totalCents.value_or(cartTotal), cartJson, options, &outcome);
            dialog = qobject_cast<SumupPaymentDialog*>(window->modalHost()->topDialog());
            QVERIFY(dialog);
            return;
        }
        dialog = new SumupPaymentDialog(totalCents.value_or(cartTotal), cartJson, tssId, false, options);
        openSale(window->content(), dialog, &outcome);
    }

    // The reader's checkout whose status is still pending; pocketbase::filter binds readerId to
    // {:reader} instead of pasting it into the text.
    std::optional<pocketbase::RecordModel> pendingCheckout(const QString& readerId) {
        return staff->first(QStringLiteral("sumup_transactions"),
                            pocketbase::filter(QStringLiteral("reader = {:reader} && status = \"pending\""),
                                               {{QStringLiteral("reader"), readerId}}));
    }

    // The id of the reader's pending checkout, once the dialog follows it live.
    QString waitForWatchedCheckout(const QString& readerId) {
        std::optional<pocketbase::RecordModel> checkout;
        // QTRY_VERIFY ends its function with a plain return on failure; wrapped in a void lambda
        // it can be used in this QString function, and a failed wait leaves checkout empty.
        [&] {
            QTRY_VERIFY((checkout = pendingCheckout(readerId)).has_value());
        }();
        // A failed wait gives an empty id, which the callers' next step then fails on.
        if (!checkout)
            return QString();
        const QString topic = kTopicPrefix + checkout->id();
        [&] {
            // Waiting until the dialog follows the topic means the decision the test sends next is
            // made after the subscription exists.
            QTRY_VERIFY(pb->realtime().topics().contains(topic));
        }();
        return checkout->id();
    }

    // Decides a checkout through the backend's settle route as the admin; true when the backend
    // accepts it.
    bool settle(const QString& transactionId, const char* status, const char* message = "") {
        return staff
            ->send("POST", QStringLiteral("api/fennaquist/sumup/settle"),
                   Json{{"transaction_id", transactionId.toStdString()},
                        {"status", status},
                        {"error_message", message}})
            .has_value();
    }

    // Changes the checkout record directly, as the terminal's provider would.
    bool changeCheckout(const QString& transactionId, Json changes) {
        // Sends only the given fields as a PATCH through the test records route; true when the
        // backend answers with success.
        return staff
            ->send("PATCH", QStringLiteral("api/fennaquist/test/records/sumup_transactions/") + transactionId,
                   std::move(changes))
            .has_value();
    }

    // The purchase booked for this checkout, or nullopt.
    std::optional<pocketbase::RecordModel> purchaseOf(const QString& transactionId) {
        return staff->first(QStringLiteral("purchases"),
                            pocketbase::filter(QStringLiteral("sumup_transaction = {:tx}"),
                                               {{QStringLiteral("tx"), transactionId}}));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        // The dialog's requests go through the global client, logged in here as the cashier.
        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));
        staff = std::make_unique<StaffClient>(backend.url());
        QVERIFY(staff->login());

        // Two bottles of sparkling water with their deposit, priced by the backend's own data.
        Cart cart;
        // Product code 100001 is looked up on the backend; scanning it with amount 2.0 prices two
        // bottles and their deposit from the backend's data.
        const auto water = fqtest::runTask(api::lookupProductByBarcode(QStringLiteral("100001"))).value;
        QVERIFY(water && water->has_value());
        cart.scan(**water, 2.0);
        // cartJson and cartTotal feed every slot's dialog and the check of the booked total.
        cartJson = *cart.cartJson();
        cartTotal = cart.totalCents();
        QVERIFY(cartTotal > 0);
    }

    void cleanup() {
        // Each slot starts without a window or dialog, with an empty print log and a printer that
        // no longer fails.
        window.reset();
        dialog = nullptr;
        printer.clear();
        printer.failWith(std::nullopt);
    }

    void cleanupTestCase() {
        // The clients go before the backend, which is destroyed with the test object.
        staff.reset();
        session.reset();
    }

    void withoutTerminalNothingStarts() {
        // No reader id: the dialog goes to the error state without starting a checkout.
        open(std::nullopt, false);
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        QCOMPARE(dialog->title(), QStringLiteral("Fehler"));
        QCOMPARE(dialog->contentText(),
                 QStringLiteral("Kein Terminal gekoppelt. Bitte zunächst Terminal koppeln."));
        QVERIFY(dialog->closeButton()->isVisible());
        QVERIFY(!dialog->cancelButton()->isVisible());
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        // Closing gives an empty optional, not false.
        QCOMPARE(outcome.sale, std::optional<bool>());
    }

    // The till's entry: a dialog that nobody can click away, and false when nothing was booked.
    void tillPaymentIsFalseUnlessBooked() {
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        std::optional<bool> paid;
        payFromTill(window->content(), cartJson, &printer, &paid);
        // The dialog payAtTerminal opened is the modal host's top dialog.
        auto* shown = qobject_cast<SumupPaymentDialog*>(window->modalHost()->topDialog());
        QVERIFY(shown);
        QTRY_COMPARE(shown->state(), SumupPaymentDialog::PaymentState::error);
        // A click on the barrier beside the dialog leaves it open.
        QTest::mouseClick(window->modalHost()->topBarrier(), Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(window->modalHost()->topDialog(), shown);
        QTest::mouseClick(shown->closeButton(), Qt::LeftButton);
        // The till's entry turns the closed dialog's missing result into false.
        QTRY_COMPARE(paid, std::optional<bool>(false));
    }

    void refusedStartShowsTheBackendsMessage() {
        // Nobody paired this reader id: the backend refuses the checkout with its German message.
        open(QStringLiteral("rdr_unknown0001"), false);
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        QCOMPARE(dialog->contentText(),
                 QStringLiteral("Terminal nicht gefunden. Bitte das Terminal neu koppeln."));
    }

    // A record change that decides nothing leaves the dialog waiting; the success that follows books the
    // sale, prints its invoice and closes the dialog with true.
    void pendingEventsAreIgnoredAndSuccessBooksAndPrints() {
        const QString reader = pairFreshReader();
        QVERIFY(!reader.isEmpty());
        open(reader, false);
        // Right after opening, before any event, the dialog is loading.
        QCOMPARE(dialog->state(), SumupPaymentDialog::PaymentState::loading);
        QCOMPARE(dialog->title(), QStringLiteral("Am Terminal zahlen"));
        QCOMPARE(dialog->contentText(), dialog->amountFormatted() + QStringLiteral(" am EC-Terminal zahlen"));
        QVERIFY(dialog->cancelButton()->isVisible());
        const QString tx = waitForWatchedCheckout(reader);
        QVERIFY(!tx.isEmpty());

        // The test's own listener on the same stream sees the in-between status arrive.
        QObject context;
        // A second subscriber on the same topic through the global client, registered with context
        // as receiver.
        QStringList seen;
        fqtest::runTask(pb->realtime().subscribe(
            kTopicPrefix + tx, &context, [&seen](const pocketbase::RecordSubscriptionEvent& event) {
                if (event.record)
                    seen << event.record->getStringValue(QStringLiteral("status"));
            }));
        // The terminal reports progress: the record changes, its status stays "pending".
        QVERIFY(changeCheckout(tx, Json{{"error_message", "Karte wird gelesen"}}));
        // The event has arrived, yet the dialog is still loading: a change that leaves the status
        // pending decides nothing.
        QTRY_VERIFY(seen.contains(QStringLiteral("pending")));
        QCOMPARE(dialog->state(), SumupPaymentDialog::PaymentState::loading);

        QVERIFY(settle(tx, "success"));
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::success);
        QCOMPARE(dialog->title(), QStringLiteral("Erfolgreich"));
        QCOMPARE(dialog->contentText(), QStringLiteral("Zahlung erfolgreich."));
        // In the success view neither button shows; the dialog closes by itself.
        QVERIFY(!dialog->cancelButton()->isVisible() && !dialog->closeButton()->isVisible());

        const std::optional<pocketbase::RecordModel> purchase = purchaseOf(tx);
        QVERIFY(purchase.has_value());
        // The booked total equals the cart priced in initTestCase.
        QCOMPARE(purchase->getIntValue(QStringLiteral("total_cents")), cartTotal);
        QCOMPARE(printer.jobCount(), qsizetype(1));
        // The job name joins Rechnung_ and the purchase id.
        QCOMPARE(printer.jobs().first().jobName, QStringLiteral("Rechnung_") + purchase->id());
        QVERIFY(printer.jobs().first().pdf.startsWith("%PDF"));

        // The dialog stays on the success view for a while before closing; up to 5 seconds are
        // allowed.
        QVERIFY(!outcome.done);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QCOMPARE(outcome.sale, std::optional<bool>(true));
    }

    void failureShowsTheRecordsMessage_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("declined") << QByteArray("Karte abgelehnt");
        // A record that failed with an empty message (written as the provider would): the empty text is
        // shown, no fallback replaces it.
        QTest::newRow("empty message") << QByteArray();
    }

    void failureShowsTheRecordsMessage() {
        QFETCH(QByteArray, message);
        const QString reader = pairFreshReader();
        open(reader, false);
        const QString tx = waitForWatchedCheckout(reader);
        // The empty message is written by patching the record directly; a non-empty one goes
        // through settle.
        if (message.isEmpty())
            QVERIFY(changeCheckout(tx, Json{{"status", "failed"}, {"error_message", ""}}));
        else
            QVERIFY(settle(tx, "failed", message.constData()));
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        // Shown as it is, so the empty row expects empty content.
        QCOMPARE(dialog->contentText(), QString::fromUtf8(message));
        // A failed checkout books no purchase.
        QVERIFY(!purchaseOf(tx).has_value());
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.sale, std::optional<bool>());
    }

    // "Abbrechen" is disabled while its request runs; the cancelled checkout closes the dialog without
    // a result, and the terminal's record fails.
    void cancelClosesWithoutResult() {
        const QString reader = pairFreshReader();
        open(reader, false);
        const QString tx = waitForWatchedCheckout(reader);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Set by the click itself, before the cancel request has an answer.
        QVERIFY(dialog->isCancelling());
        QVERIFY(!dialog->cancelButton()->isEnabled());
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton); // ignored while in flight
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.sale, std::optional<bool>());
        // The admin reads the checkout back: the cancel has marked it failed.
        const auto checkout =
            fqtest::runTask(staff->client.collection(QStringLiteral("sumup_transactions")).getOne(tx));
        QVERIFY(checkout.value);
        QCOMPARE(checkout.value->getStringValue(QStringLiteral("status")), QStringLiteral("failed"));
    }

    // Without a decision in time the dialog gives up, stops listening and cancels the checkout, so the
    // terminal cannot take the money afterwards.
    void timeLimitEndsTheWait() {
        const QString reader = pairFreshReader();
        // A 400 ms limit instead of the default.
        open(reader, false, std::chrono::milliseconds(400));
        std::optional<pocketbase::RecordModel> checkout;
        // The checkout id is read while it is still pending; after the limit it no longer is.
        QTRY_VERIFY((checkout = pendingCheckout(reader)).has_value());
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        QCOMPARE(dialog->contentText(), kTimeoutText);
        // Giving up also drops the checkout's realtime topic.
        QTRY_VERIFY(!pb->realtime().topics().contains(kTopicPrefix + checkout->id()));
        const auto cancelled = fqtest::runTask(
            staff->client.collection(QStringLiteral("sumup_transactions")).getOne(checkout->id()));
        QVERIFY(cancelled.value);
        QCOMPARE(cancelled.value->getStringValue(QStringLiteral("status")), QStringLiteral("failed"));
        // After the cancel the backend refuses a late success, so the terminal cannot take money
        // for this sale.
        QVERIFY(!settle(checkout->id(), "success"));
        QCOMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        // The timeout error stays until the cashier closes it.
        QVERIFY(!outcome.done);
    }

    // The terminal took the money but the backend refuses the booking (here: a TSS transaction it does
    // not know), and the cashier is warned that the money was taken.
    void refusedBookingShowsTheWarning() {
        const QString reader = pairFreshReader();
        // The unknown TSS id makes the booking fail after the terminal's success.
        open(reader, false, SumupPaymentDialog::kTerminalTimeout, std::nullopt,
             QStringLiteral("zzzzzzzzzzzzzzz"));
        const QString tx = waitForWatchedCheckout(reader);
        QVERIFY(settle(tx, "success"));
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        QVERIFY2(dialog->contentText().startsWith(kBookingWarning), qPrintable(dialog->contentText()));
        // Something follows the warning: the backend's reason.
        QVERIFY(dialog->contentText().size() > kBookingWarning.size());
        // Nothing is printed when nothing was booked.
        QCOMPARE(printer.jobCount(), qsizetype(0));
    }

    void failedPrintStillClosesWithTrue() {
        // Printing fails with this text; cleanup resets the printer.
        printer.failWith(QStringLiteral("Drucker nicht erreichbar"));
        const QString reader = pairFreshReader();
        open(reader, false);
        QVERIFY(settle(waitForWatchedCheckout(reader), "success"));
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::success);
        // Payment and booking succeed and only the print fails; the text joins the fixed part with
        // the printer's error.
        QCOMPARE(dialog->contentText(),
                 QStringLiteral("Zahlung OK, Rechnungsdruck fehlgeschlagen: Drucker nicht erreichbar"));
        // The dialog still closes with true, within 8 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 8000);
        QCOMPARE(outcome.sale, std::optional<bool>(true));
    }

    void topupClosesWithThePurchaseId() {
        const QString reader = pairFreshReader();
        // A top-up opened through topUpAtTerminal, which awaits a purchase id.
        open(reader, true);
        const QString tx = waitForWatchedCheckout(reader);
        QVERIFY(settle(tx, "success"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        const std::optional<pocketbase::RecordModel> purchase = purchaseOf(tx);
        QVERIFY(purchase.has_value());
        // The top-up gives the id of the purchase booked for its checkout.
        QCOMPARE(outcome.purchaseId, std::optional<QString>(purchase->id()));
        // A top-up prints no invoice.
        QCOMPARE(printer.jobCount(), qsizetype(0));
    }

    // Closing the dialog does not stop the wait: a checkout the terminal approves afterwards is booked.
    void closedDialogStillBooks() {
        const QString reader = pairFreshReader();
        open(reader, false);
        const QString tx = waitForWatchedCheckout(reader);
        // Closing every dialog of the window removes this one too.
        window->modalHost()->closeAll();
        QTRY_VERIFY(!dialog);
        QVERIFY(settle(tx, "success"));
        std::optional<pocketbase::RecordModel> purchase;
        // The booking still happens with the dialog gone, and no invoice is printed.
        QTRY_VERIFY((purchase = purchaseOf(tx)).has_value());
        QCOMPARE(printer.jobCount(), qsizetype(0));
    }
};

// The invoice download and the cancel refusal, wire-exact: a scripted backend whose checkout has
// already succeeded when the dialog reads it, and a second server on another port.
class TestSumupInvoiceDownload final : public QObject {
    Q_OBJECT

private:
    // The server the global client talks to.
    std::unique_ptr<fqtest::ScriptedHttpServer> backend;
    // A second server on its own port, reached only when the invoice URL leads there.
    std::unique_ptr<fqtest::ScriptedHttpServer> other;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    platform::RecordingPrintService printer;
    QPointer<SumupPaymentDialog> dialog;
    Outcome outcome;
    QByteArray invoiceUrl;     // what the booking answers as "invoice_url"; empty: no such member
    QByteArray checkoutStatus; // what the record reads when the dialog looks it up
    // Answer of the cancel route; init sets it back to this success.
    fqtest::ScriptedResponse cancelAnswer =
        fqtest::ScriptedResponse::json(200, "{\"transaction_id\":\"tx1\"}");
    bool holdStart = false; // the server never answers the checkout's start

    // Routes every request of both servers by path: realtime, start, cancel, record lookup,
    // booking and invoice, with a 404 for any other path.
    fqtest::ScriptedResponse answer(const fqtest::RecordedRequest& request) {
        using fqtest::ScriptedResponse;
        // The GET opens the event stream; any other method on the realtime path gets an empty
        // answer.
        if (request.path == "/api/realtime" && request.method == "GET")
            return ScriptedResponse::eventStream();
        if (request.path == "/api/realtime")
            return ScriptedResponse::noContent();
        // The start answers tx1, or is held without answer while holdStart is set.
        if (request.path == "/api/fennaquist/sumup/initiate")
            return holdStart ? ScriptedResponse::hold()
                             : ScriptedResponse::json(200, "{\"transaction_id\":\"tx1\"}");
        if (request.path == "/api/fennaquist/sumup/cancel")
            return cancelAnswer;
        // The record lookup reads checkoutStatus, so with success the dialog books at once,
        // without any realtime event.
        if (request.path == "/api/collections/sumup_transactions/records/tx1")
            return ScriptedResponse::json(
                200, "{\"id\":\"tx1\",\"collectionName\":\"sumup_transactions\",\"status\":\"" +
                         checkoutStatus + "\",\"error_message\":\"\"}");
        // The booking answers purchase pur1, and adds invoice_url only when invoiceUrl is set.
        if (request.path == "/api/fennaquist/payment/ec") {
            QByteArray body = "{\"purchase_id\":\"pur1\"";
            if (!invoiceUrl.isEmpty())
                body += ",\"invoice_url\":\"" + invoiceUrl + '"';
            return ScriptedResponse::json(200, body + '}');
        }
        // Any path ending in /invoice, on either server, gets the PDF bytes.
        if (request.path.endsWith("/invoice"))
            return ScriptedResponse::text(200, "%PDF-1.4 invoice", "application/pdf");
        return ScriptedResponse::json(404, "{\"code\":404,\"message\":\"Not found.\",\"data\":{}}");
    }

    void open(std::chrono::milliseconds timeout = SumupPaymentDialog::kTerminalTimeout) {
        outcome = {};
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        // Always reader rdr1, TSS id tss1 and 1250 cents; only the time limit varies.
        dialog =
            new SumupPaymentDialog(1250, QStringLiteral("[]"), QStringLiteral("tss1"), false,
                                   SumupPaymentDialog::Options{QStringLiteral("rdr1"), &printer, timeout});
        openSale(window->content(), dialog, &outcome);
    }

    // The first recorded request with exactly this path, or nullptr.
    static const fqtest::RecordedRequest* findRequest(const fqtest::ScriptedHttpServer& server,
                                                      const QByteArray& path) {
        for (const fqtest::RecordedRequest& r : server.requests()) {
            if (r.path == path)
                return &r;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        backend = std::make_unique<fqtest::ScriptedHttpServer>();
        other = std::make_unique<fqtest::ScriptedHttpServer>();
        QVERIFY(backend->listen());
        QVERIFY(other->listen());
        // Both servers share one handler, so the other server can serve an invoice too.
        backend->setHandler([this](const fqtest::RecordedRequest& r) { return answer(r); });
        other->setHandler([this](const fqtest::RecordedRequest& r) { return answer(r); });
        // When the client opens the event stream the server sends PB_CONNECT with a client id, the
        // realtime handshake the client waits for.
        connect(backend.get(), &fqtest::ScriptedHttpServer::streamOpened, this,
                [this] { backend->pushEvent("client1", "PB_CONNECT", "{\"clientId\":\"client1\"}"); });
        session = std::make_unique<fqtest::GlobalClient>(backend->baseUrl());
        // A saved token whose exp lies ahead counts as a login, so no login request is made.
        session->client()->authStore()->save(validToken(), pocketbase::RecordModel(Json{{"id", "usr1"}}));
    }

    void init() {
        // Requests and per-test answers are reset, so findRequest sees only this slot's traffic.
        backend->clearRequests();
        other->clearRequests();
        checkoutStatus = "success";
        cancelAnswer = fqtest::ScriptedResponse::json(200, "{\"transaction_id\":\"tx1\"}");
        holdStart = false;
    }

    void cleanup() {
        window.reset();
        printer.clear();
    }

    void cleanupTestCase() { session.reset(); }

    void tokenGoesOnlyToTheBackend_data() {
        QTest::addColumn<bool>("otherHost");
        QTest::newRow("backend path") << false;
        QTest::newRow("path that leads to another port") << true;
    }

    void tokenGoesOnlyToTheBackend() {
        QFETCH(bool, otherHost);
        // The other server's host and port.
        const QByteArray otherPort = QUrl(other->baseUrl()).authority().toUtf8();
        // In the other-host row invoice_url reads "@host:port/api/…"; appended to the backend's
        // base URL, the part before @ becomes user info and the request goes to the other server,
        // as the checks below confirm.
        invoiceUrl = otherHost ? "@" + otherPort + "/api/fennaquist/purchases/pur1/invoice"
                               : QByteArray("/api/fennaquist/purchases/pur1/invoice");
        open();
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::success);
        QCOMPARE(dialog->contentText(), QStringLiteral("Zahlung erfolgreich."));
        QCOMPARE(printer.jobCount(), qsizetype(1));
        QCOMPARE(printer.jobs().first().pdf, QByteArray("%PDF-1.4 invoice"));
        QCOMPARE(printer.jobs().first().jobName, QStringLiteral("Rechnung_pur1"));

        const QByteArray path = "/api/fennaquist/purchases/pur1/invoice";
        const fqtest::RecordedRequest* atBackend = findRequest(*backend, path);
        const fqtest::RecordedRequest* atOther = findRequest(*other, path);
        if (otherHost) {
            QVERIFY(!atBackend);
            QVERIFY(atOther);
            // The token is not sent to a server other than the backend.
            QVERIFY(!atOther->hasHeader("Authorization"));
        } else {
            QVERIFY(atBackend);
            QVERIFY(!atOther);
            // At the backend the Authorization header is exactly the stored token.
            QCOMPARE(atBackend->header("Authorization"), session->client()->authStore()->token().toUtf8());
        }
        // The booking carried the terminal's transaction and the cart's TSS id.
        const fqtest::RecordedRequest* booking = findRequest(*backend, "/api/fennaquist/payment/ec");
        QVERIFY(booking);
        const Json body = Json::parse(booking->body.toStdString());
        // tx1 is the transaction the start answered; 12.50 is the 1250 cents as text.
        QCOMPARE(QString::fromStdString(body.value("sumup_tx_id", std::string())), QStringLiteral("tx1"));
        QCOMPARE(QString::fromStdString(body.value("expectedGrossTotal", std::string())),
                 QStringLiteral("12.50"));
        QCOMPARE(QString::fromStdString(body.value("tss_id", std::string())), QStringLiteral("tss1"));
        // The cart goes as a JSON string, not as a nested array.
        QVERIFY(body.value("cart", Json()).is_string());
    }

    // A booked sale whose answer names no invoice is a failed print, not a dialog left waiting.
    void bookingWithoutInvoiceIsAPrintFailure() {
        // Empty: the booking answer has no invoice_url member.
        invoiceUrl.clear();
        open();
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::success);
        QVERIFY2(
            dialog->contentText().startsWith(QStringLiteral("Zahlung OK, Rechnungsdruck fehlgeschlagen: ")),
            qPrintable(dialog->contentText()));
        QCOMPARE(printer.jobCount(), qsizetype(0));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 8000);
        QCOMPARE(outcome.sale, std::optional<bool>(true));
    }

    // A server that never answers the start does not keep the cashier waiting: the start is given
    // up, the dialog says so in German and "Schließen" takes the keyboard.
    void unansweredStartEndsInTheErrorState() {
        holdStart = true;
        // The limits belong to the shared global client, so they are saved here and restored after
        // the error.
        const pocketbase::RequestLimits limits = pb->requestLimits();
        // 300 ms limits, so the held start is given up within the test.
        pb->setRequestLimits(
            pocketbase::RequestLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
        open();
        QTRY_VERIFY(findRequest(*backend, "/api/fennaquist/sumup/initiate"));
        QTRY_COMPARE(dialog->state(), SumupPaymentDialog::PaymentState::error);
        pb->setRequestLimits(limits);
        // The error shown is the client's timeout text.
        QCOMPARE(dialog->errorText(), pocketbase::ClientException::timeoutText());
        QTRY_VERIFY(dialog->closeButton()->hasFocus());
        // Return goes to the focused widget, the close button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        // sale is empty or false: nothing was paid.
        QVERIFY(!outcome.sale.value_or(false)); // nothing paid
    }

    // A refused cancel is shown under the indicator; the dialog keeps waiting and can cancel again.
    void refusedCancelKeepsWaiting() {
        // The record still reads pending, so the dialog keeps waiting.
        checkoutStatus = "pending";
        cancelAnswer = fqtest::ScriptedResponse::json(
            400, "{\"code\":400,\"message\":\"Keine offene Zahlung an diesem Terminal.\",\"data\":{}}");
        // The checkout never decides here: a short limit ends the background wait within the test.
        open(std::chrono::milliseconds(1500));
        // The dialog has read the record, so the checkout has started.
        QTRY_VERIFY(findRequest(*backend, "/api/collections/sumup_transactions/records/tx1"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // The refusal's message follows the fixed prefix.
        QTRY_COMPARE(dialog->cancelErrorText(),
                     std::optional<QString>(QStringLiteral(
                         "Abbrechen fehlgeschlagen: Keine offene Zahlung an diesem Terminal.")));
        QCOMPARE(dialog->state(), SumupPaymentDialog::PaymentState::loading);
        QVERIFY(!dialog->isCancelling());
        QVERIFY(dialog->cancelButton()->isEnabled());
        const fqtest::RecordedRequest* cancel = findRequest(*backend, "/api/fennaquist/sumup/cancel");
        QVERIFY(cancel);
        // The cancel request names the reader, rdr1.
        QCOMPARE(
            QString::fromStdString(Json::parse(cancel->body.toStdString()).value("reader_id", std::string())),
            QStringLiteral("rdr1"));

        // Now the cancel succeeds, and the dialog closes without a result.
        cancelAnswer = fqtest::ScriptedResponse::json(200, "{\"transaction_id\":\"tx1\"}");
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.sale, std::optional<bool>());
        // A successful cancel does not end the wait; the time limit does.
        QVERIFY(!pb->realtime().topics().isEmpty());
        QTRY_VERIFY(pb->realtime().topics().isEmpty());
    }
};

// Two test objects in one program; a QApplication because the dialogs are widgets.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int status = 0;
    {
        // Each object lives in its own block, so the first class and its backend are destroyed
        // before the second class runs.
        TestSumupPaymentDialog terminal;
        // qExec returns the number of failures; OR keeps the status nonzero when either class
        // failed, e.g. 2 | 0 = 2.
        status |= QTest::qExec(&terminal, argc, argv);
    }
    {
        TestSumupInvoiceDownload download;
        status |= QTest::qExec(&download, argc, argv);
    }
    return status;
}

#include "tst_sumup_payment_dialog.moc"
