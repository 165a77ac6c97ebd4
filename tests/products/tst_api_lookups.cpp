// Product and payment-card lookups against a real backend with the demo data: every kind of code a
// cashier can scan or type, one request per scan, inactive products never found.
#include "products/api_test_util.h"
#include "support/test_backend.h"

#include "common/api.h"

#include <QTest>

using fqtest::runTask;

namespace {

// What a found product must show. Rows with no match pass a default-constructed value whose fields
// are never compared.
struct Expected {
    QString label;
    qint64 priceGrossCents = 0;
    qint64 ean = 0;
    int specialType = ProductSpecialType::normal;
    QStringList deposits; // "quantity × label" in the backend's order
};

// Renders each deposit link as "quantity × label" in the order deposits() gives them, so a change
// in order fails the comparison with Expected::deposits.
QStringList depositTexts(const Product& product) {
    QStringList out;
    for (const DepositLink& link : product.deposits())
        out << QStringLiteral("%1 × %2").arg(link.quantity).arg(link.product.label());
    return out;
}

// Labels in result order, so comparing them also checks the sorting.
QStringList labels(const QList<Product>& products) {
    QStringList out;
    for (const Product& product : products)
        out << product.label();
    return out;
}

} // namespace

// Registers Expected as a metatype so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Expected)

class TestApiLookups final : public QObject {
    Q_OBJECT

private:
    // One backend for the whole test case, started in initTestCase. The client below logs in once
    // and is shared by all test functions.
    fqtest::TestBackend backend;
    std::unique_ptr<fqtest::GlobalClient> session;

    // Valid only between initTestCase and cleanupTestCase, while the session exists.
    fqtest::RequestLog& requests() { return session->requests(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        // Creating the client installs it as the global pb that the api functions use.
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        // The till runs with a cashier's login.
        QVERIFY(session->login(fqtest::kDemoCashier.email, fqtest::kDemoCashier.password));
    }

    // QtTest calls init before each function and each data row, so request counts cover a single
    // lookup.
    void init() { requests().clear(); }

    // Dropping the client puts the previous global pb back.
    void cleanupTestCase() { session.reset(); }

    // Every code that resolves, whatever its kind, must cost exactly one request, and the first
    // two rows reach the same product through its EAN-13 and its internal number. A price-coded
    // barcode comes back as a copy of the base product whose EAN is the full scanned barcode and
    // whose price is the one the row expects, 0 included. The base product is not found by its
    // internal number or by its bare seven-digit EAN. Inactive products stay unfound both by EAN
    // and by internal number.
    void codesResolveWithOneRequest_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("found");
        QTest::addColumn<Expected>("expected");

        const Expected water{QStringLiteral("Mineralwasser Sprudel 0,7 l"),
                             69,
                             4174990076188,
                             ProductSpecialType::normal,
                             {QStringLiteral("1 × Pfand Flasche")}};
        QTest::newRow("EAN-13 starting 41") << "4174990076188" << true << water;
        QTest::newRow("internal number of the same product") << "100001" << true << water;
        QTest::newRow("EAN-8")
            << "42010685" << true
            << Expected{QStringLiteral("Brausebonbons"), 59, 42010685, ProductSpecialType::normal, {}};
        QTest::newRow("shortcode of 4 digits")
            << "1234" << true
            << Expected{QStringLiteral("Brötchen"), 39, 2300001000008, ProductSpecialType::normal, {}};
        QTest::newRow("shortcode of 3 digits, two deposit links in order")
            << "101" << true
            << Expected{QStringLiteral("Kasten Mineralwasser Sprudel 12 x 0,7 l"),
                        649,
                        4207032202099,
                        ProductSpecialType::normal,
                        {QStringLiteral("12 × Pfand Flasche"), QStringLiteral("1 × Pfand Kasten")}};
        QTest::newRow("deposit item by shortcode")
            << "9015" << true
            << Expected{QStringLiteral("Pfand Flasche"), 15, 2000001000007, ProductSpecialType::deposit, {}};
        QTest::newRow("sold by weight")
            << "401" << true
            << Expected{
                   QStringLiteral("Äpfel lose"), 299, 2100002000003, ProductSpecialType::pricedByWeight, {}};
        QTest::newRow("price-coded barcode: priced copy of the product with EAN 2412340")
            << "2412340012342" << true
            << Expected{QStringLiteral("Käse von der Theke"),
                        1234,
                        2412340012342,
                        ProductSpecialType::priceCoded,
                        {}};
        QTest::newRow("price-coded barcode of 0,00 €") << "2412340000004" << true
                                                       << Expected{QStringLiteral("Käse von der Theke"),
                                                                   0,
                                                                   2412340000004,
                                                                   ProductSpecialType::priceCoded,
                                                                   {}};
        QTest::newRow("price-coded barcode of an unknown product") << "2499980001509" << false << Expected{};
        QTest::newRow("unknown EAN") << "4000000000000" << false << Expected{};
        QTest::newRow("price-coded product by internal number") << "900006" << false << Expected{};
        QTest::newRow("price-coded product by its bare seven-digit EAN") << "2412340" << false << Expected{};
        QTest::newRow("inactive product by EAN") << "4013174575331" << false << Expected{};
        QTest::newRow("inactive product by internal number") << "100026" << false << Expected{};
        QTest::newRow("unknown shortcode") << "999" << false << Expected{};
    }

    void codesResolveWithOneRequest() {
        QFETCH(QString, code);
        QFETCH(bool, found);
        QFETCH(Expected, expected);

        // The single request must return status 200 even when nothing matches, ask for one item
        // per page, and expand the deposit links in the same request.
        const auto result = runTask(api::lookupProductByBarcode(code));
        QVERIFY(!result.error);
        QCOMPARE(requests().count(), 1);
        QCOMPARE(requests().entries().first().status, 200);
        QCOMPARE(requests().entries().first().query(QStringLiteral("perPage")), QStringLiteral("1"));
        QCOMPARE(requests().entries().first().query(QStringLiteral("expand")),
                 QStringLiteral("product_deposits_via_product.deposit"));
        // The task value is an optional product: present when found, empty for a miss without an
        // error.
        QCOMPARE(result.value->has_value(), found);
        if (!found)
            return;
        // The first dereference unwraps the task result and the second the found product.
        const Product& product = **result.value;
        QCOMPARE(product.label(), expected.label);
        QCOMPARE(product.priceGrossCents(), expected.priceGrossCents);
        QCOMPARE(product.ean(), expected.ean);
        // Compared as int because the data column stores the type as an int.
        QCOMPARE(static_cast<int>(product.specialType()), expected.specialType);
        QCOMPARE(depositTexts(product), expected.deposits);
    }

    // Codes that are never searched, and price-coded barcodes that cannot be decoded, cost no request.
    void codesWithoutRequest_data() {
        QTest::addColumn<QString>("code");
        // An empty error means the lookup ends with no exception and no product.
        QTest::addColumn<QString>("error"); // empty: none without an error

        QTest::newRow("five digits") << "12345" << QString();
        QTest::newRow("two digits") << "12" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("wrong check digit") << "2412340012343" << QStringLiteral("Prüfziffer stimmt nicht");
        // 2412345 would be a product EAN, but the seventh digit must be 0 for a price to follow.
        QTest::newRow("seventh digit not 0") << "2412345012340" << QStringLiteral("Kein codierter Preis");
        QTest::newRow("letters in a price-coded barcode")
            << "24123400123a2" << QStringLiteral("Ungültige EAN: darf nur aus Ziffern bestehen");
    }

    void codesWithoutRequest() {
        QFETCH(QString, code);
        QFETCH(QString, error);

        const auto result = runTask(api::lookupProductByBarcode(code));
        // None of these codes reaches the network, whether or not it throws.
        QCOMPARE(requests().count(), 0);
        if (error.isEmpty()) {
            QVERIFY(!result.error);
            QVERIFY(!result.value->has_value());
            return;
        }
        // errorAs gives nothing for an exception of another type, so the QVERIFY below also fails
        // on unexpected exceptions.
        const auto lookupError = result.errorAs<ProductLookupError>();
        QVERIFY(lookupError);
        QCOMPARE(lookupError->message(), error);
    }

    // A backend out of reach is not an unknown article: the lookup says the server cannot be reached.
    void searchByEanSaysWhenTheBackendIsUnreachable() {
        // Loopback port 1 serves as an unreachable backend. This client replaces pb until the
        // function returns, and then the logged-in session is restored.
        fqtest::GlobalClient offline(QStringLiteral("http://127.0.0.1:1"));
        // A network failure surfaces as a ProductLookupError that names the EAN, not as an empty
        // result.
        const auto result = runTask(api::searchProductByEAN(QStringLiteral("4174990076188")));
        const auto lookupError = result.errorAs<ProductLookupError>();
        QVERIFY(lookupError);
        QCOMPARE(lookupError->message(),
                 QStringLiteral("Server nicht erreichbar: EAN 4174990076188 konnte nicht gesucht werden. "
                                "Bitte Verbindung prüfen und erneut scannen."));

        // The card search follows the same rule and names the card code.
        const auto card = runTask(api::searchPaymentCardByCode(QStringLiteral("ZYN8776909")));
        const auto cardError = card.errorAs<ProductLookupError>();
        QVERIFY(cardError);
        QCOMPARE(cardError->message(),
                 QStringLiteral("Server nicht erreichbar: Karte ZYN8776909 konnte nicht gesucht werden. "
                                "Bitte Verbindung prüfen und erneut scannen."));
    }

    // Name search matches a substring in any case and sorts by label. Price-coded products appear
    // only in inventory mode, and inactive ones do not appear even there. Quotes, operators and
    // double quotes in the query stay plain text and give a real empty result, and a trailing
    // backslash leaves the match the same as plain "Pfand".
    void nameSearch_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("inventoryMode");
        QTest::addColumn<QStringList>("expected");

        const QStringList deposits{QStringLiteral("Pfand Bierflasche"), QStringLiteral("Pfand Einweg"),
                                   QStringLiteral("Pfand Flasche"), QStringLiteral("Pfand Gasflasche 5 kg"),
                                   QStringLiteral("Pfand Kasten")};
        QTest::newRow("sorted by name") << "Pfand" << false << deposits;
        QTest::newRow("contains, any case") << "pfand" << false << deposits;
        QTest::newRow("price-coded left out at the till") << "Theke" << false << QStringList{};
        QTest::newRow("price-coded found in inventory mode")
            << "Theke" << true
            << QStringList{QStringLiteral("Käse von der Theke"), QStringLiteral("Wurst von der Theke")};
        // "Früchtepunsch Winterzauber" is inactive.
        QTest::newRow("inactive left out")
            << "Frücht" << true
            << QStringList{QStringLiteral("Früchtemüsli 750 g"), QStringLiteral("Früchtetee 20 Beutel")};
        QTest::newRow("apostrophe is a plain character") << "Kinder's" << false << QStringList{};
        QTest::newRow("quote and operators stay text") << "' || name != '" << false << QStringList{};
        QTest::newRow("double quote") << "Pfand\" || true" << false << QStringList{};
        QTest::newRow("backslash") << "Pfand\\" << false << deposits;
    }

    void nameSearch() {
        QFETCH(QString, query);
        QFETCH(bool, inventoryMode);
        QFETCH(QStringList, expected);

        const auto result = runTask(api::searchProductsByName(query, inventoryMode));
        QVERIFY(!result.error);
        // The list keeps the backend's order, so this also checks the sorting.
        QCOMPARE(labels(*result.value), expected);
        // The backend accepted the filter: an empty list is a real "no match", not a refused query.
        QCOMPARE(requests().count(), 1);
        QCOMPARE(requests().entries().first().status, 200);
    }

    void nameSearchGivesAtMostTenProducts() {
        const auto result = runTask(api::searchProductsByName(QStringLiteral("e"), true));
        QVERIFY(!result.error);
        // The test expects exactly ten results for "e", which is the cap.
        QCOMPARE(result.value->size(), 10);
        const QStringList found = labels(*result.value);
        QStringList sorted = found;
        // std::sort uses QString's operator<, which compares UTF-16 code units, so the backend
        // order must agree with it.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(found, sorted);
        // Deposit links come along in the same request.
        const auto water = std::find_if(result.value->cbegin(), result.value->cend(),
                                        [](const Product& product) { return !product.deposits().isEmpty(); });
        // At least one of the ten products must carry deposit links.
        QVERIFY(water != result.value->cend());
    }

    // Cards are found by exact code whether they are active or blocked, and a quote followed by
    // operators in the code matches nothing.
    void paymentCards_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("found");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("group");

        QTest::newRow("active card") << "ZYN1972559" << true << true << "DPSG Stamm St. Georg Bamberg";
        // The till does not refuse a blocked card itself; the payment route does.
        QTest::newRow("blocked card") << "ZYN1561413" << true << false << "DLRG-Jugend Kiel";
        QTest::newRow("unknown card") << "ZYN0000000" << false << false << QString();
        QTest::newRow("quote in the code matches literally")
            << "ZYN1972559' || code != '" << false << false << QString();
    }

    void paymentCards() {
        QFETCH(QString, code);
        QFETCH(bool, found);
        QFETCH(bool, active);
        QFETCH(QString, group);

        const auto result = runTask(api::searchPaymentCardByCode(code));
        QVERIFY(!result.error);
        // Each card search costs exactly one request, whatever its outcome.
        QCOMPARE(requests().count(), 1);
        QCOMPARE(result.value->has_value(), found);
        if (!found) {
            // A refused filter would be a 400; not found is an empty page.
            QCOMPARE(requests().entries().first().status, 200);
            return;
        }
        // The first dereference unwraps the task result to the optional card, and the found card's
        // code equals the searched one.
        QCOMPARE((*result.value)->code(), code);
        QCOMPARE((*result.value)->isActive(), active);
        QCOMPARE((*result.value)->group().name, group);
    }
};

QTEST_GUILESS_MAIN(TestApiLookups)
#include "tst_api_lookups.moc"
