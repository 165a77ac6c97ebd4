// Parked carts on the running backend: stored as sent, listed newest first, deleted once, and every
// malformed cart refused with a German error body that names the field, without storing anything.

#include "backend_client.h"

#include <QNetworkAccessManager>
#include <QTest>

using fqtest::Client;
using fqtest::Json;
using fqtest::run;

namespace {

// Base route of the parked-cart collection; deletes append "/<id>" to it, and the raw requests
// prefix it with the server URL.
const QString kPath = QStringLiteral("/api/fennaquist/parked-carts");

// Builds one cart line in exactly the shape the server stores and lists, so the same call serves
// as request data and as the expected value in FQ_COMPARE_JSON.
Json item(long long ean, const char* code, const char* label, double amount) {
    return Json{{"ean", ean}, {"internalProductCode", code}, {"label", label}, {"amount", amount}};
}

} // namespace

// Every test shares one backend and one cashier session set up in initTestCase. QTest runs the
// slots in declaration order, so the list-and-delete test runs before the refusal rows. Each
// refusal row compares the cart count before and after its request.
class TestParkedCarts : public QObject {
    Q_OBJECT

private:
    // One backend process for the whole class, started once in initTestCase and left running for
    // every test.
    fqtest::TestBackend m_server;
    // Sends the raw requests that bypass the client, both without a token (to get 401) and with
    // hand-built bodies that the JSON client could not produce.
    QNetworkAccessManager m_nam;
    // Logged-in demo cashier. It is empty until initTestCase has run, and every test dereferences
    // it.
    std::unique_ptr<Client> m_cashier;

    // Lists the parked carts newest first and keeps only the "items" array, which the tests index
    // and count.
    Json list() { return m_cashier->call("GET", kPath)["items"]; }

private Q_SLOTS:
    void initTestCase() {
        // The server must be up before the login below; on failure the message carries the
        // backend's own error text.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_cashier = Client::login(m_server, fqtest::kDemoCashier);
    }

    void parkListLoadAndDelete() {
        // A returned crate line: negative amount with isReturn set, the one line whose flag must
        // come back stored.
        Json returned = item(4005808000007LL, "000123", "Pfand Kiste", -1.0);
        returned["isReturn"] = true;
        // First cart. Its label has outer spaces the server must trim, its third line has an empty
        // internalProductCode, and its total is sent as "total" but listed as "total_cents".
        const Json first = m_cashier->post(
            kPath, Json{{"label", "  Gruppe Adler  "},
                        {"items", Json::array({item(4001234567890LL, "100001", "Apfelschorle 0,5 l", 2.0),
                                               returned, item(2499990025007LL, "", "Aufladung", 1.0)})},
                        {"total", 2340}});
        // Second cart, parked after the first. A one-digit EAN, a three-decimal amount and a
        // negative total must all be stored unchanged.
        const Json second =
            m_cashier->post(kPath, Json{{"label", "Zelt 7"},
                                        {"items", Json::array({item(1, "100002", "Äpfel lose", 1.255)})},
                                        {"total", -30}});
        const QString firstId = QString::fromStdString(first["id"].get<std::string>());
        const QString secondId = QString::fromStdString(second["id"].get<std::string>());

        const Json carts = list();
        QVERIFY(carts.is_array());
        // At least two, not exactly two: carts already on the server are tolerated, but the two
        // parked here must hold the first two places.
        QVERIFY(carts.size() >= 2);
        // Newest first: the cart parked last leads the list.
        QCOMPARE(QString::fromStdString(carts[0]["id"].get<std::string>()), secondId);
        QCOMPARE(QString::fromStdString(carts[1]["id"].get<std::string>()), firstId);

        // The older, first cart is second in the list; its fields are checked against what was
        // posted.
        const Json& stored = carts[1];
        // "  Gruppe Adler  " comes back without its outer spaces.
        FQ_COMPARE_JSON(stored["label"], Json("Gruppe Adler"));
        FQ_COMPARE_JSON(stored["total_cents"], Json(2340));
        // The server adds a non-empty creation timestamp that was never sent.
        QVERIFY(stored["created"].is_string() && !stored["created"].get<std::string>().empty());
        const Json& items = stored["items"];
        QCOMPARE(items.size(), size_t(3));
        FQ_COMPARE_JSON(items[0], item(4001234567890LL, "100001", "Apfelschorle 0,5 l", 2.0));
        FQ_COMPARE_JSON(items[1]["isReturn"], Json(true));
        FQ_COMPARE_JSON(items[1]["amount"], Json(-1.0));
        // Lines that did not send isReturn get no false added; the flag exists only where it was
        // given.
        QVERIFY(!items[0].contains("isReturn"));
        FQ_COMPARE_JSON(items[2]["ean"], Json(2499990025007LL));
        // 1.255 is kept with all three decimals, not rounded to cents.
        FQ_COMPARE_JSON(carts[0]["items"][0]["amount"], Json(1.255));
        FQ_COMPARE_JSON(carts[0]["total_cents"], Json(-30));

        // Loading deletes the parked copy; a second delete finds nothing.
        QVERIFY(m_cashier->call("DELETE", kPath + QLatin1Char('/') + firstId).is_null());
        // The deleted id must be gone from the listing, whatever other carts remain.
        for (const Json& cart : list())
            QVERIFY(QString::fromStdString(cart["id"].get<std::string>()) != firstId);
        const fqtest::Refusal again =
            fqtest::refusalOf([&] { m_cashier->call("DELETE", kPath + QLatin1Char('/') + firstId); });
        QCOMPARE(again.status, 404);
        QCOMPARE(again.message, QStringLiteral("Gespeicherter Warenkorb nicht gefunden."));
        // An id that tries to climb out of the route with an encoded slash is answered 404 like
        // any unknown id.
        QCOMPARE(fqtest::refusalOf([&] {
                     m_cashier->call("DELETE", kPath + QStringLiteral("/..%2Fusers"));
                 }).status,
                 404);
    }

    void needsLogin() {
        const QString url = m_server.url() + kPath;
        // No token: reading and parking are both refused with 401, even for a well-formed empty
        // cart.
        QCOMPARE(fqtest::rawRequest(m_nam, url, "GET").status, 401);
        QCOMPARE(fqtest::rawRequest(m_nam, url, "POST", R"({"label":"x","items":[],"total":0})").status, 401);
        // With the cashier's token, a body cut off mid-object is refused with 400 as unparseable
        // JSON.
        const fqtest::RawReply malformed =
            fqtest::rawRequest(m_nam, url, "POST", "{\"label\": ", m_cashier->store.token());
        QCOMPARE(malformed.status, 400);
    }

    // Each row gives a raw body, the dotted key expected under "data" and the German message
    // expected both there and at the top level.
    void malformedCartsAreRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");

        // Assembles a body from an items array and the other fields. For example, cart("[]") gives
        // {"label":"Gruppe","total":100,"items":[]}.
        const auto cart = [](const char* items, const char* rest = R"("label":"Gruppe","total":100)") {
            return QByteArray("{") + rest + R"(,"items":)" + items + "}";
        };
        const char* good =
            R"({"ean":4001234567890,"internalProductCode":"100001","label":"Saft","amount":1.0})";
        // Only spaces count as no label, because labels are trimmed.
        QTest::newRow("blank label") << cart("[]", R"("label":"   ","total":100)") << "label"
                                     << "Die Beschreibung fehlt.";
        QTest::newRow("label not text") << cart("[]", R"("label":42,"total":100)") << "label"
                                        << "Die Beschreibung muss ein Text sein.";
        // Written out by hand, since cart() always adds an items key.
        QTest::newRow("no items") << QByteArray(R"({"label":"Gruppe","total":100})") << "items"
                                  << "Die Artikel des Warenkorbs fehlen.";
        // An object where a list belongs gets the same message as missing items.
        QTest::newRow("items not a list") << cart("{}") << "items"
                                          << "Die Artikel des Warenkorbs fehlen.";
        QTest::newRow("empty cart") << cart("[]") << "items"
                                    << "Ein leerer Warenkorb wird nicht gespeichert.";
        // Field keys count lines from 0 ("items.0"), while messages count them from 1 ("Position
        // 1").
        QTest::newRow("item not an object") << cart("[1]") << "items.0"
                                            << "Position 1 des Warenkorbs ist ungültig.";
        QTest::newRow("item without label")
            << cart(R"([{"ean":1,"internalProductCode":"1","label":" ","amount":1.0}])") << "items.0.label"
            << "Position 1: Die Bezeichnung fehlt.";
        QTest::newRow("amount as text")
            << cart(R"([{"ean":1,"internalProductCode":"1","label":"a","amount":"2"}])") << "items.0.amount"
            << "Position 1: Die Menge muss eine Zahl sein.";
        QTest::newRow("amount absurd")
            << cart(R"([{"ean":1,"internalProductCode":"1","label":"a","amount":1e9}])") << "items.0.amount"
            << "Position 1: Die Menge ist unzulässig groß.";
        // A return line must not carry a positive amount; -2.0 with isReturn is accepted elsewhere
        // in this table.
        QTest::newRow("return with positive amount")
            << cart(R"([{"ean":1,"internalProductCode":"1","label":"a","amount":2.0,"isReturn":true}])")
            << "items.0.amount"
            << "Position 1: Eine Rückgabe hat keine positive Menge.";
        QTest::newRow("isReturn not a flag")
            << cart(R"([{"ean":1,"internalProductCode":"1","label":"a","amount":-2.0,"isReturn":"ja"}])")
            << "items.0.isReturn"
            << "Position 1: „isReturn“ muss true oder false sein.";
        QTest::newRow("ean fractional")
            << cart(R"([{"ean":1.5,"internalProductCode":"1","label":"a","amount":1.0}])") << "items.0.ean"
            << "Position 1: Die EAN muss eine ganze Zahl sein.";
        // A negative EAN gets the same message as one that is too long.
        QTest::newRow("ean negative")
            << cart(R"([{"ean":-4,"internalProductCode":"1","label":"a","amount":1.0}])") << "items.0.ean"
            << "Position 1: Die EAN hat höchstens 13 Ziffern.";
        // 14 digits, one more than allowed.
        QTest::newRow("ean too long")
            << cart(R"([{"ean":12345678901234,"internalProductCode":"1","label":"a","amount":1.0}])")
            << "items.0.ean"
            << "Position 1: Die EAN hat höchstens 13 Ziffern.";
        QTest::newRow("code not text")
            << cart(R"([{"ean":1,"internalProductCode":100001,"label":"a","amount":1.0}])")
            << "items.0.internalProductCode"
            << "Position 1: Die Artikelnummer muss ein Text sein.";
        // The second line lacks a label entirely, and is reported as "items.1" and "Position 2".
        // The valid first line shows that lines before it do not hide the error.
        QTest::newRow("second item bad")
            << cart((QByteArray("[") + good + R"(,{"ean":1,"internalProductCode":"1","amount":1.0}])")
                        .constData())
            << "items.1.label"
            << "Position 2: Die Bezeichnung fehlt.";
        // Built by hand because cart()'s default fields always include a total.
        QTest::newRow("total missing")
            << (QByteArray(R"({"label":"Gruppe","items":[)") + good + "]}") << "total"
            << "Die Summe fehlt.";
        // 12.5 is refused; the total must be whole cents.
        QTest::newRow("total fractional")
            << (QByteArray(R"({"label":"Gruppe","total":12.5,"items":[)") + good + "]}") << "total"
            << "Die Summe muss eine ganze Zahl sein.";
    }

    void malformedCartsAreRefused() {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        QFETCH(QString, message);
        // The count before the request lets the last check show that a refused cart was not
        // stored.
        const size_t before = list().size();
        const fqtest::RawReply reply =
            fqtest::rawRequest(m_nam, m_server.url() + kPath, "POST", body, m_cashier->store.token());
        QCOMPARE(reply.status, 400);
        const Json answer = reply.json();
        // The error body repeats the status as "code" and puts the field's own message under
        // data.<field>.message.
        FQ_COMPARE_JSON(answer["code"], Json(400));
        QCOMPARE(QString::fromStdString(answer["message"].get<std::string>()), message);
        // On failure the whole answer is printed, to show which field keys the server did report.
        QVERIFY2(answer["data"].contains(field.toStdString()), answer.dump().c_str());
        QCOMPARE(QString::fromStdString(answer["data"][field.toStdString()]["message"].get<std::string>()),
                 message);
        // Nothing was stored: the listing has as many carts as before the refused request.
        QCOMPARE(list().size(), before);
    }
};

// Runs without a GUI; the slots execute in declaration order after initTestCase.
QTEST_GUILESS_MAIN(TestParkedCarts)
#include "tst_parked_carts.moc"
