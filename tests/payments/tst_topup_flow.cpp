// The balance top-up as a flow without widgets, against the real backend whose simulated terminal
// waits for the test: transfers credited once, terminal top-ups checked before anyone pays, paid ones
// credited by the server, unpaid ones leaving nothing behind, and the amount and note rules.

#include "products/api_test_util.h"
#include "support/scripted_http_server.h"
#include "support/test_backend.h"

#include "payments/topup_flow.h"
#include "pocketbase/filter.h"

#include <QSignalSpy>
#include <QTest>

using pocketbase::Json;
using pocketbase::RecordModel;

// Each slot drives a TopupFlow with no widgets attached and watches its stage, message and keys.
// The private helpers reach the backend directly through the logged-in session to pair readers,
// settle checkouts and sum a group's ledger, so balances can be compared before and after a flow.
class TestTopupFlow final : public QObject {
    Q_OBJECT

private:
    // Started with demo data, which is where the fixed group ids such as grp000000000002 come
    // from. The terminal mode set in the environment lets checkouts wait until settle() reports
    // their outcome.
    fqtest::TestBackend backend{fqtest::TestBackend::Options{
        .demo = true, .extraArgs = {}, .extraEnv = {QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}}};
    // Created in initTestCase once the backend runs, and logged in as the demo service user. Every
    // helper dereferences it, so no helper may run before initTestCase has succeeded.
    std::unique_ptr<fqtest::GlobalClient> session;
    // Counts paired readers so each pairing gets its own code and no two tests share a reader.
    int readers = 0;

    // Sends a POST with a JSON body through the session and waits for the answer. A failed request
    // yields a null Json, which settle() reads as failure and pairFreshReader() turns into an
    // empty reader id.
    Json post(const QString& path, Json body) {
        pocketbase::SendOptions options;
        options.method = "POST";
        options.body = std::move(body);
        return fqtest::runTask(session->client()->send(path, std::move(options))).value.value_or(Json());
    }

    QString pairFreshReader() {
        // arg(n, 3, 10, '0') pads to three digits, so readers = 4 gives FLOW004 and the twelfth
        // call gives FLOW012.
        const QString code = QStringLiteral("FLOW%1").arg(++readers, 3, 10, QLatin1Char('0'));
        return QString::fromStdString(
            post(QStringLiteral("/api/fennaquist/sumup/pair-reader"),
                 Json{{"reader_id", code.toStdString()}, {"reader_name", "Service"}})
                .value("reader_id", std::string()));
    }

    // Sums amount_cents over every account_transaction of the group, fetching all of them. Tests
    // read it before and after a flow and compare the difference, so earlier credits to the same
    // demo group do not matter. A failed list counts as 0.
    qint64 balance(const QString& group) {
        pocketbase::ListOptions options;
        // The group is bound as the {:g} parameter, not pasted into the filter text.
        options.filter = pocketbase::filter(QStringLiteral("group = {:g}"), {{QStringLiteral("g"), group}});
        const auto list = fqtest::runTask(
            session->client()->collection(QStringLiteral("account_transactions")).getFullList(options));
        qint64 sum = 0;
        for (const RecordModel& tx : list.value.value_or(QList<RecordModel>()))
            sum += tx.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }

    // Reports the terminal outcome for a checkout ("success" or "failed" here) through the settle
    // route. Returns true when the answer carries a body and false when post() fell back to null.
    bool settle(const QString& checkoutId, const char* status) {
        return !post(QStringLiteral("/api/fennaquist/sumup/settle"),
                     Json{{"transaction_id", checkoutId.toStdString()}, {"status", status}})
                    .is_null();
    }

    // A reader id, even an empty one, is stored as present in the optional, so a caller that wants
    // no reader must reset it afterwards.
    static TopupFlow::Request terminalRequest(const QString& reader, const QString& group, qint64 cents) {
        TopupFlow::Request request;
        request.groupId = group;
        request.cents = cents;
        request.readerId = reader;
        return request;
    }

private Q_SLOTS:
    // Runs once before every other slot; if the backend fails to start, QVERIFY2 stops here with
    // the backend's error text.
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoService.email, fqtest::kDemoService.password));
    }

    // An empty amountMessage means the amount is accepted; noteRefused only says whether
    // validateNote returned a message. The two length rows put the note limit at 500 characters,
    // and an empty note passes.
    void validatesAmountsAndNotes_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("amountMessage");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("noteRefused");
        QTest::newRow("plain") << "13,12"
                               << ""
                               << "Überweisung vom 23.05" << false;
        QTest::newRow("empty") << ""
                               << "Betrag notwendig"
                               << "" << false;
        QTest::newRow("three decimals") << "1,234"
                                        << "Nur zwei Dezimalstellen erlaubt"
                                        << "" << false;
        QTest::newRow("line break") << "5"
                                    << ""
                                    << "eins\nzwei" << true;
        QTest::newRow("note at its limit") << "5"
                                           << "" << QString(500, QLatin1Char('n')) << false;
        QTest::newRow("note too long") << "5"
                                       << "" << QString(501, QLatin1Char('n')) << true;
    }
    void validatesAmountsAndNotes() {
        QFETCH(QString, amount);
        QFETCH(QString, amountMessage);
        QFETCH(QString, note);
        QFETCH(bool, noteRefused);
        // value_or maps "no message" to an empty string, so one column covers both accepted and
        // refused amounts.
        QCOMPARE(TopupFlow::validateAmount(amount).value_or(QString()), amountMessage);
        QCOMPARE(TopupFlow::validateNote(note).has_value(), noteRefused);
    }

    // Amounts as a clerk types them: the message under the field, or the cents read exactly from the
    // digits (never through a binary fraction). A dot is a decimal point too, so a thousands dot leaves
    // more than two decimals and is refused rather than read as a thousand times less.
    void amountsAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // A cents value of -1 marks a refused text, for which neither amountCents nor a request is
        // checked.
        QTest::addColumn<qint64>("cents");
        const QString decimals = QStringLiteral("Nur zwei Dezimalstellen erlaubt");
        const QString positive = QStringLiteral("Betrag muss positiv sein");
        const QString invalid = QStringLiteral("Kein valider Betrag");
        QTest::newRow("0,29") << "0,29"
                              << "" << qint64(29);
        QTest::newRow("19,99") << "19,99"
                               << "" << qint64(1999);
        QTest::newRow("0,07") << "0,07"
                              << "" << qint64(7);
        QTest::newRow("point") << "4.35"
                               << "" << qint64(435);
        // A single decimal is tenths, so 2,5 reads as 250 cents, and a missing side of the comma
        // counts as zero: 13, gives 1300 and ,5 gives 50.
        QTest::newRow("one decimal") << "2,5"
                                     << "" << qint64(250);
        QTest::newRow("trailing comma") << "13,"
                                        << "" << qint64(1300);
        QTest::newRow("leading comma") << ",5"
                                       << "" << qint64(50);
        QTest::newRow("blanks around") << " 7,10 "
                                       << "" << qint64(710);
        QTest::newRow("highest") << "999,99"
                                 << "" << qint64(99999);
        QTest::newRow("thousands dot and comma") << "1.000,10" << decimals << qint64(-1);
        QTest::newRow("thousands dot") << "1.000" << decimals << qint64(-1);
        QTest::newRow("three decimals") << "0,285" << decimals << qint64(-1);
        // Zero and negative amounts share the positive message, -0,00 included, rather than being
        // treated as malformed.
        QTest::newRow("zero") << "0" << positive << qint64(-1);
        QTest::newRow("zero with cents") << "0,00" << positive << qint64(-1);
        QTest::newRow("negative") << "-5" << positive << qint64(-1);
        QTest::newRow("negative zero") << "-0,00" << positive << qint64(-1);
        // The decimals message wins over the sign: -5,123 is refused for its three decimals, not
        // for being negative.
        QTest::newRow("negative, three decimals") << "-5,123" << decimals << qint64(-1);
        QTest::newRow("lone comma") << "," << invalid << qint64(-1);
        QTest::newRow("lone minus") << "-" << invalid << qint64(-1);
        QTest::newRow("two minus signs") << "--5" << invalid << qint64(-1);
        QTest::newRow("letters") << "zehn" << invalid << qint64(-1);
        QTest::newRow("infinity") << "inf" << invalid << qint64(-1);
    }
    void amountsAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(qint64, cents);
        QCOMPARE(TopupFlow::validateAmount(typed).value_or(QString()), message);
        // amountCents is compared only for accepted texts; what it returns for refused ones is
        // left open here.
        if (cents >= 0)
            QCOMPARE(TopupFlow::amountCents(typed), cents);
        // The checked form agrees: a field message, and no request, for every refused text.
        const TopupFlow::Check checked = TopupFlow::check(typed, QString(), TopupFlow::Request{});
        QCOMPARE(checked.amountError.value_or(QString()), message);
        QCOMPARE(checked.request.has_value(), cents >= 0);
        if (checked.request)
            QCOMPARE(checked.request->cents, cents);
    }

    // Seventeen and more digits do not overflow: the cents are simply beyond every limit.
    void hugeAmountsStayBeyondTheLimit_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("17 digits") << "99999999999999999";
        QTest::newRow("25 digits") << "9999999999999999999999999";
        QTest::newRow("1000") << "1000";
    }
    // "1000" gets no field message although it is at the limit. The limit is not an amount error
    // but a refusal of the whole top-up, as the limit rows in checksTheFormBeforeSending show.
    void hugeAmountsStayBeyondTheLimit() {
        QFETCH(QString, typed);
        QVERIFY(!TopupFlow::validateAmount(typed));
        QVERIFY(TopupFlow::amountCents(typed) >= TopupFlow::kLimitCents);
    }

    // The whole form is checked before anything is sent: field messages first, then a refusal of the
    // top-up as a whole, else the request with the cents and the note and what the caller gave.
    void checksTheFormBeforeSending_data() {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<QString>("amountError");
        QTest::addColumn<bool>("noteError");
        QTest::addColumn<QString>("refusal");
        // A cents value of 0 marks rows without a request; absent messages are compared as empty
        // strings.
        QTest::addColumn<qint64>("cents");
        // The refusal text is the same whether or not the top-up is a transfer.
        const QString tooMuch = QStringLiteral("Eine EC Zahlung kann nicht größer als 999,99 € sein");
        QTest::newRow("terminal") << "13,12"
                                  << "" << false << "" << false << "" << qint64(1312);
        QTest::newRow("transfer with note") << "0.5"
                                            << "vom 23.05" << true << "" << false << "" << qint64(50);
        QTest::newRow("highest amount") << "999,99"
                                        << "" << false << "" << false << "" << qint64(99999);
        QTest::newRow("limit, terminal") << "1000"
                                         << "" << false << "" << false << tooMuch << qint64(0);
        QTest::newRow("limit, transfer") << "1000,00"
                                         << "" << true << "" << false << tooMuch << qint64(0);
        QTest::newRow("both fields wrong, nothing refused yet")
            << ""
            << "a\nb" << false << "Betrag notwendig" << true << "" << qint64(0);
        // 5000 is over the limit, yet only the note error shows: no amountError is given for the
        // size, and the refusal waits until both fields pass.
        QTest::newRow("note wrong, amount above the limit")
            << "5000"
            << "a\tb" << false << "" << true << "" << qint64(0);
    }
    void checksTheFormBeforeSending() {
        QFETCH(QString, amount);
        QFETCH(QString, note);
        QFETCH(bool, transfer);
        QFETCH(QString, amountError);
        QFETCH(bool, noteError);
        QFETCH(QString, refusal);
        QFETCH(qint64, cents);
        // The base carries reader, group and transfer; its 0 cents are replaced by the checked
        // amount.
        TopupFlow::Request base = terminalRequest(QStringLiteral("reader-1"), QStringLiteral("grp1"), 0);
        base.transfer = transfer;
        const TopupFlow::Check checked = TopupFlow::check(amount, note, base);
        QCOMPARE(checked.amountError.value_or(QString()), amountError);
        QCOMPARE(checked.noteError.has_value(), noteError);
        QCOMPARE(checked.refusal.value_or(QString()), refusal);
        // A request exists exactly when the form passes. Besides the cents and note, it keeps what
        // the caller put in the base.
        QCOMPARE(checked.request.has_value(), cents > 0);
        if (checked.request) {
            QCOMPARE(checked.request->cents, cents);
            QCOMPARE(checked.request->note, note);
            QCOMPARE(checked.request->groupId, QStringLiteral("grp1"));
            QCOMPARE(checked.request->transfer, transfer);
            QCOMPARE(checked.request->readerId, std::optional<QString>(QStringLiteral("reader-1")));
        }
    }

    void transferIsCreditedOnce() {
        // A demo group; its balance is read before the flow so only this test's credit is
        // measured.
        const QString group = QStringLiteral("grp000000000002");
        const qint64 before = balance(group);
        TopupFlow flow;
        TopupFlow::Request request;
        request.groupId = group;
        request.cents = 2550;
        request.note = QStringLiteral("Überweisung vom 23.05");
        request.transfer = true;
        QSignalSpy changes(&flow, &TopupFlow::changed);
        // run() returns before the booking is done. QTRY_COMPARE spins the event loop until the
        // stage arrives or its default timeout passes.
        flow.run(request);
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::credited);
        // The transfer is sent under this action key, the same key that the retry test finds in
        // the Idempotency-Key header.
        QVERIFY(!flow.actionKey().isEmpty());
        // Exactly one credit of 2550 cents is expected; a second booking would show as 5100.
        QCOMPARE(balance(group), before + 2550);
        // The spy was attached before run(), so every change on the way to credited reaches it.
        QVERIFY(changes.size() >= 2);
    }

    // A transfer whose answer never came may have been booked: "Erneut versuchen" sends it again under
    // the same key, so the server answers the first booking instead of crediting twice. A refusal is
    // final, and the next top-up is another action with a key of its own.
    void aTransferWhoseAnswerWasLostIsRepeatedUnderItsKey() {
        fqtest::ScriptedHttpServer server;
        QVERIFY(server.listen());
        // While this client is alive, the flows below send to the scripted server, as the three
        // recorded requests show.
        fqtest::GlobalClient client(server.baseUrl());
        // Short request limits end the held request early enough for the first QTRY_COMPARE to see
        // the failed stage.
        client.client()->setRequestLimits(
            pocketbase::RequestLimits{std::chrono::seconds(8), std::chrono::milliseconds(300)});
        // The first request is held and never answered. Every later request gets 200 with an empty
        // object from the handler.
        server.enqueue(fqtest::ScriptedResponse::hold());
        server.setHandler([](const fqtest::RecordedRequest&) {
            return fqtest::ScriptedResponse::json(200, QByteArrayLiteral("{}"));
        });
        TopupFlow flow;
        TopupFlow::Request request;
        request.groupId = QStringLiteral("grp000000000002");
        request.cents = 1000;
        request.transfer = true;
        flow.run(request);
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::failed);
        flow.retry();
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::credited);
        TopupFlow next;
        next.run(request);
        QTRY_COMPARE(next.stage(), TopupFlow::Stage::credited);

        // Three requests are expected: the held first send, its retry and the second flow's send.
        QCOMPARE(server.requestCount(), qsizetype(3));
        const QByteArray key = server.requests().at(0).header("Idempotency-Key");
        QCOMPARE(QString::fromLatin1(key), flow.actionKey());
        QCOMPARE(server.requests().at(1).header("Idempotency-Key"), key);
        QVERIFY(!server.requests().at(2).header("Idempotency-Key").isEmpty());
        QVERIFY(server.requests().at(2).header("Idempotency-Key") != key);
    }

    void aRefusedTransferIsNotRepeated() {
        TopupFlow flow;
        TopupFlow::Request request;
        // The demo data has no group with this id, so the booking is refused and the flow ends in
        // notCharged with that message.
        request.groupId = QStringLiteral("grp00000000zzzz");
        request.cents = 1000;
        request.transfer = true;
        flow.run(request);
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::notCharged);
        QCOMPARE(flow.message(), QStringLiteral("Die Gruppe wurde nicht gefunden."));
    }

    void terminalTopupIsCreditedWhenPaid() {
        const QString group = QStringLiteral("grp000000000003");
        const qint64 before = balance(group);
        TopupFlow flow;
        // The flow stops at atTerminal with a checkout id and waits there; nothing is credited
        // until settle reports success for that id.
        flow.run(terminalRequest(pairFreshReader(), group, 999));
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::atTerminal);
        QVERIFY(!flow.checkoutId().isEmpty());
        QVERIFY(settle(flow.checkoutId(), "success"));
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::credited);
        QCOMPARE(balance(group), before + 999);
    }

    void declinedOrRefusedTopupChargesNothing_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("withReader");
        // reachesTerminal tells whether a checkout is opened and must be settled as failed; the
        // other rows end before any terminal step.
        QTest::addColumn<bool>("reachesTerminal");
        QTest::addColumn<QString>("message");
        QTest::newRow("declined at the terminal")
            << "grp000000000003" << true << true << "Zahlung am Terminal abgelehnt.";
        QTest::newRow("unknown group")
            << "grp00000000zzzz" << true << false << "Die Gruppe wurde nicht gefunden.";
        QTest::newRow("no terminal paired") << "grp000000000003" << false << false
                                            << "Kein Terminal gekoppelt. Bitte zunächst Terminal koppeln.";
    }
    void declinedOrRefusedTopupChargesNothing() {
        QFETCH(QString, group);
        QFETCH(bool, withReader);
        QFETCH(bool, reachesTerminal);
        QFETCH(QString, message);
        // The demo group's balance is compared in every row, the unknown-group row included, so
        // any stray charge there would show.
        const qint64 before = balance(QStringLiteral("grp000000000003"));
        TopupFlow flow;
        TopupFlow::Request request = terminalRequest(withReader ? pairFreshReader() : QString(), group, 1200);
        // terminalRequest stores an empty but present reader id; reset() makes it absent, which is
        // the case the no-terminal message covers.
        if (!withReader)
            request.readerId.reset();
        flow.run(request);
        if (reachesTerminal) {
            QTRY_COMPARE(flow.stage(), TopupFlow::Stage::atTerminal);
            QVERIFY(settle(flow.checkoutId(), "failed"));
        }
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::notCharged);
        QCOMPARE(flow.message(), message);
        QCOMPARE(balance(QStringLiteral("grp000000000003")), before);
    }

    // "Abbrechen" at the terminal ends the checkout there; the flow hears it from the checkout.
    void cancelAtTheTerminal() {
        TopupFlow flow;
        flow.run(terminalRequest(pairFreshReader(), QStringLiteral("grp000000000003"), 300));
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::atTerminal);
        flow.cancel();
        // isCancelling is already true when cancel() returns, while the stage still waits for the
        // checkout to end.
        QVERIFY(flow.isCancelling());
        QTRY_COMPARE(flow.stage(), TopupFlow::Stage::notCharged);
        QCOMPARE(flow.message(), QStringLiteral("Zahlung an der Kasse abgebrochen."));
    }
};

QTEST_GUILESS_MAIN(TestTopupFlow)
#include "tst_topup_flow.moc"
