// Payment-card lookup and payment requests, checked on the wire against a scripted server.
#include "products/api_test_util.h"
#include "support/scripted_http_server.h"

#include "common/api.h"

#include <QTest>

using fqtest::RecordedRequest;
using fqtest::runTask;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;

// Declared before the first QTest::addColumn<ScriptedResponse>: declared after it, an optimised build
// sees the type registered twice and does not compile.
Q_DECLARE_METATYPE(ScriptedResponse)

namespace {

// Drives the payment API against a scripted HTTP server and checks both what each call returns and
// the exact request it sent. Each test slot queues or scripts a response, runs the coroutine to
// its end with runTask, then reads the server's last recorded request. init starts the scripted
// session before each test and cleanup stops it, so every test talks to a fresh server. Payments
// go through pay(), which fixes this one-line cart and the total text "12.50"; card lookups go
// through searchPaymentCardByCode and are answered with pages built by cardPage.
const QString kCartJson =
    QString::fromUtf8("[{\"ean\":4174990076188,\"internalProductCode\":\"100001\",\"amount\":2.0}]");

// The cart as one JSON text value, then the total and the TSS id, in this order.
const QByteArray kExpectedBody = "{\"cart\":\"[{\\\"ean\\\":4174990076188,\\\"internalProductCode\\\":"
                                 "\\\"100001\\\",\\\"amount\\\":2.0}]\","
                                 "\"expectedGrossTotal\":\"12.50\",\"tss_id\":\"tss-1\"}";

// The filter text expected for the code ZYN'1" || true: the whole code stays inside one pair of
// single quotes and its own single quote gets a backslash, so the double quote and || remain plain
// characters of the value.
const QString kExpectedCardFilter = QString::fromUtf8("code = 'ZYN\\'1\" || true'");

// Wraps one record as the items of a one-item first page; cardLookupOnTheWire reads the card from
// it.
QByteArray cardPage(const pocketbase::Json& record) {
    pocketbase::Json body = {{"items", pocketbase::Json::array({record})},
                             {"page", 1},
                             {"perPage", 1},
                             {"totalItems", -1},
                             {"totalPages", -1}};
    return QByteArray::fromStdString(body.dump());
}

// The card's associated_group id matches the id of the expanded group;
// cardRecordWithoutGroupThrows removes expand from a copy of this record.
pocketbase::Json cardRecord() {
    return {{"id", "crd1"},
            {"collectionId", "c2"},
            {"collectionName", "payment_cards"},
            {"code", "ZYN1972559"},
            {"is_active", true},
            {"associated_group", "grp1"},
            {"expand", {{"associated_group", {{"id", "grp1"}, {"name", "DPSG Stamm St. Georg Bamberg"}}}}}};
}

// Gives the value of the first query item named key.
QString queryValue(const RecordedRequest& request, const QString& key) {
    for (const auto& [name, value] : request.queryItems()) {
        if (name == key)
            return value;
    }
    // A marker no expected value equals, so a missing parameter fails the comparison and shows in
    // the failure output instead of matching an empty value.
    return QStringLiteral("<absent>");
}

} // namespace

class TestPaymentApi final : public QObject {
    Q_OBJECT

private:
    // Started in init and stopped in cleanup, so each test slot gets its own server.
    fqtest::ScriptedSession scripted;

    // Every payment carries kCartJson and the total 12.50; only the card code and the TSS id vary,
    // and the defaults are the ones kExpectedBody expects.
    QCoro::Task<api::PaymentOutcome> pay(QString cardCode = QStringLiteral("ZYN1972559"),
                                         std::optional<QString> tssId = QStringLiteral("tss-1")) {
        return api::processPaymentWithPaymentCard(kCartJson, cardCode, QStringLiteral("12.50"), tssId);
    }

private Q_SLOTS:
    void init() { QVERIFY(scripted.start()); }

    void cleanup() { scripted.stop(); }

    // Worked case: 1250 cents are 12 euros and 50 cents, "12.50"; -5 cents have a zero euro part,
    // so "-0.05" only comes out if the sign is taken from the whole value and not from the euros.
    void expectedGrossTotalText_data() {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("12,50 €") << qint64(1250) << "12.50";
        QTest::newRow("refund of 3,50 €") << qint64(-350) << "-3.50";
        QTest::newRow("zero") << qint64(0) << "0.00";
        QTest::newRow("refund below one euro keeps its sign") << qint64(-5) << "-0.05";
        QTest::newRow("five cents") << qint64(5) << "0.05";
        QTest::newRow("whole euro") << qint64(100) << "1.00";
        QTest::newRow("large") << qint64(123456789) << "1234567.89";
        // The one qint64 whose negation does not fit in qint64; all its digits must still appear,
        // the last two after the point.
        QTest::newRow("smallest integer") << std::numeric_limits<qint64>::min() << "-92233720368547758.08";
    }

    void expectedGrossTotalText() {
        QFETCH(qint64, cents);
        QFETCH(QString, text);
        QCOMPARE(api::expectedGrossTotalText(cents), text);
    }

    // A 200 answer makes an outcome with a response and no error; the response carries the
    // backend's JSON, here new_balance 8750.
    void paymentRequestOnTheWire() {
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"new_balance\":8750,\"reminder\":[]}"));
        const auto result = runTask(pay());
        QVERIFY(!result.error);
        const api::PaymentOutcome& outcome = *result.value;
        QVERIFY(outcome.succeeded());
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.response->at("new_balance").get<int>(), 8750);

        const RecordedRequest& request = scripted.server()->lastRequest();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/fennaquist/payment/ZYN1972559"));
        // Nothing of the payment travels in the URL's query; the card code is in the path only.
        QCOMPARE(request.rawQuery, QByteArray());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The cart is a JSON text inside the body, not a nested array; the keys in this order.
        QCOMPARE(request.body, kExpectedBody);
    }

    // A cart without a TSS transaction sends the empty text; the backend opens one itself.
    void paymentWithoutTssId() {
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"new_balance\":0}"));
        const auto result = runTask(pay(QStringLiteral("ZYN1972559"), std::nullopt));
        QVERIFY(result.value && result.value->succeeded());
        const auto body = pocketbase::Json::parse(scripted.server()->lastRequest().body.toStdString());
        QVERIFY(body.at("tss_id").is_string());
        // nullopt is neither left out nor sent as null: the key is there and holds a string of
        // length zero.
        QCOMPARE(body.at("tss_id").get<std::string>(), std::string());
    }

    // Whatever a scanned code contains, it stays one path segment.
    void cardCodeIsOnePathSegment_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("double quote") << "ZYN\"12" << QByteArray("/api/fennaquist/payment/ZYN%2212");
        // Slash, question mark and hash become %2F, %3F and %23, so .. cannot leave the payment
        // path and nothing turns into a query or fragment.
        QTest::newRow("slash and query")
            << "ZYN1/../x?y#z" << QByteArray("/api/fennaquist/payment/ZYN1%2F..%2Fx%3Fy%23z");
        // The % itself becomes %25, so %41 reaches the server as typed and is not read as one
        // encoded character; the blank becomes %20.
        QTest::newRow("percent and blank")
            << "ZYN%41 b" << QByteArray("/api/fennaquist/payment/ZYN%2541%20b");
        // Ä is sent as its two UTF-8 bytes, each percent-encoded.
        QTest::newRow("umlaut") << "zynÄ" << QByteArray("/api/fennaquist/payment/zyn%C3%84");
    }

    void cardCodeIsOnePathSegment() {
        QFETCH(QString, code);
        QFETCH(QByteArray, path);
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"new_balance\":0}"));
        const auto result = runTask(pay(code));
        QVERIFY(result.value && result.value->succeeded());
        QCOMPARE(scripted.server()->lastRequest().path, path);
    }

    // A refusal gives the backend's message; without a usable one a fixed text. Never both, never none.
    void refusals_data() {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("error");
        QTest::newRow("message")
            << ScriptedResponse::json(
                   400, "{\"code\":400,\"message\":\"Guthaben reicht nicht: verfügbar 3,00 €\",\"data\":{}}")
            << QStringLiteral("Guthaben reicht nicht: verfügbar 3,00 €");
        QTest::newRow("conflict") << ScriptedResponse::json(
                                         409, "{\"code\":409,\"message\":\"Bereits gebucht\",\"data\":{}}")
                                  << QStringLiteral("Bereits gebucht");
        // No message, a message that is not a string, an empty message and a body that is no JSON
        // all give the fixed text; only a non-empty string message is passed on.
        QTest::newRow("no message") << ScriptedResponse::json(500, "{\"code\":500,\"data\":{}}")
                                    << "Zahlung fehlgeschlagen";
        QTest::newRow("message not a text")
            << ScriptedResponse::json(400, "{\"code\":400,\"message\":42}") << "Zahlung fehlgeschlagen";
        QTest::newRow("empty message")
            << ScriptedResponse::json(400, "{\"code\":400,\"message\":\"\"}") << "Zahlung fehlgeschlagen";
        QTest::newRow("body not JSON")
            << ScriptedResponse::text(502, "Bad Gateway") << "Zahlung fehlgeschlagen";
        // A dropped connection has its own text, telling the cashier that paying again cannot book
        // twice.
        QTest::newRow("connection dropped")
            << ScriptedResponse::drop()
            << "Keine Antwort vom Server. Die Zahlung wurde vielleicht schon gebucht: bitte erneut bezahlen, "
               "eine gebuchte Zahlung wird dabei nicht doppelt gebucht.";
    }

    void refusals() {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, error);
        // Every request gets it: the network layer resends once after a dropped connection.
        scripted.server()->setHandler([response](const RecordedRequest&) { return response; });
        const auto result = runTask(pay());
        // A refusal is not a task error: the task ends with an outcome that has no response and
        // exactly the expected error text.
        QVERIFY(!result.error);
        QVERIFY(!result.value->response);
        QCOMPARE(result.value->error, std::optional<QString>(error));
    }

    // A success answer the till cannot read is an error of its own, not a payment without result.
    void unreadableSuccessAnswerThrows_data() {
        // Each body is answered with status 200, and none of them is a JSON object.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("\"ok\"");
        QTest::newRow("empty") << QByteArray();
    }

    void unreadableSuccessAnswerThrows() {
        QFETCH(QByteArray, body);
        scripted.server()->enqueue(ScriptedResponse::json(200, body));
        const auto result = runTask(pay());
        QVERIFY(!result.value);
        // The failure is the task's error, of type RecordFormatError with a message, and no
        // outcome is produced.
        const auto error = result.errorAs<RecordFormatError>();
        QVERIFY(error);
        QVERIFY(!error->message().isEmpty());
    }

    void cardLookupOnTheWire() {
        scripted.server()->enqueue(ScriptedResponse::json(200, cardPage(cardRecord())));
        const QString code = QStringLiteral("ZYN'1\" || true");
        const auto result = runTask(api::searchPaymentCardByCode(code));
        QVERIFY(!result.error);
        // The value holds an optional card: the task succeeded, and has_value tells that a card
        // was found.
        QVERIFY(result.value->has_value());
        QCOMPARE((*result.value)->code(), QStringLiteral("ZYN1972559"));
        QCOMPARE((*result.value)->group().name, QStringLiteral("DPSG Stamm St. Georg Bamberg"));
        QVERIFY((*result.value)->isActive());

        const RecordedRequest& request = scripted.server()->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/api/collections/payment_cards/records"));
        // The code is one quoted, escaped value: quotes and operators cannot change the filter.
        QCOMPARE(queryValue(request, QStringLiteral("filter")), kExpectedCardFilter);
        // expand=associated_group makes the group arrive with the card, which is where group()
        // gets its name; perPage=1 asks for one match only.
        QCOMPARE(queryValue(request, QStringLiteral("expand")), QStringLiteral("associated_group"));
        QCOMPARE(queryValue(request, QStringLiteral("perPage")), QStringLiteral("1"));
    }

    void cardLookupGivesNone_data() {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::newRow("no such card")
            << ScriptedResponse::json(200, "{\"items\":[],\"page\":1,\"perPage\":1}");
        // A server error gives no card, as an empty page does, while a dropped connection, tested
        // below, gives an error.
        QTest::newRow("server error")
            << ScriptedResponse::json(500, "{\"code\":500,\"message\":\"x\",\"data\":{}}");
    }

    void cardLookupGivesNone() {
        QFETCH(ScriptedResponse, response);
        // Every request gets it: the network layer resends once after a dropped connection.
        scripted.server()->setHandler([response](const RecordedRequest&) { return response; });
        const auto result = runTask(api::searchPaymentCardByCode(QStringLiteral("ZYN0000000")));
        QVERIFY(!result.error);
        QVERIFY(!result.value->has_value());
    }

    // A connection dropped without answer is no "not found" either: the cashier learns the server is
    // out of reach instead of nothing happening.
    void cardLookupWithoutAnswerSaysSo() {
        // Every request is dropped, the network layer's resend included.
        scripted.server()->setHandler([](const RecordedRequest&) { return ScriptedResponse::drop(); });
        const auto result = runTask(api::searchPaymentCardByCode(QStringLiteral("ZYN0000000")));
        const auto error = result.errorAs<ProductLookupError>();
        QVERIFY(error);
        // The message names the code the cashier scanned.
        QVERIFY(error->message().startsWith(QStringLiteral("Server nicht erreichbar: Karte ZYN0000000")));
    }

    // A card record that cannot be read is no "not found": the caller learns why.
    void cardRecordWithoutGroupThrows() {
        pocketbase::Json record = cardRecord();
        // Without expand the card's group cannot be read, and the lookup fails with
        // RecordFormatError instead of reporting no card.
        record.erase("expand");
        scripted.server()->enqueue(ScriptedResponse::json(200, cardPage(record)));
        const auto result = runTask(api::searchPaymentCardByCode(QStringLiteral("ZYN1972559")));
        QVERIFY(result.errorAs<RecordFormatError>());
    }
};

// Runs the slots without a GUI application; no widgets are shown here.
QTEST_GUILESS_MAIN(TestPaymentApi)
#include "tst_payment_api.moc"
