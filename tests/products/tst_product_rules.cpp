// The product editor's rules without widgets: each field's checks in their order, prices in cents,
// EANs with leading zeros, the save body and the mapping of the product route's validation answers.
#include "common/input_limits.h"
#include "common/money.h"
#include "products/product_rules.h"
#include "products/stock_movement_list.h"
#include "ui/icons.h"

#include <QTest>

using pocketbase::Json;
using namespace product_rules;

namespace {

Product depositProduct(const char* id, const char* label, qint64 cents) {
    Product::Fields fields;
    fields.id = QString::fromLatin1(id);
    fields.label = QString::fromUtf8(label);
    fields.priceGrossCents = cents;
    fields.specialType = ProductSpecialType::deposit;
    return Product(fields);
}

} // namespace

class TestProductRules final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fieldChecks_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: passes

        QTest::newRow("name empty") << "name"
                                    << ""
                                    << "Name erforderlich";
        QTest::newRow("name of four blanks") << "name"
                                             << "    "
                                             << "Name erforderlich";
        QTest::newRow("name of three letters") << "name"
                                               << "Tee"
                                               << "Name zu kurz (mehr als drei Zeichen)";
        QTest::newRow("three letters and a blank") << "name"
                                                   << "Tee "
                                                   << "";
        QTest::newRow("name") << "name"
                              << "Apfelschorle"
                              << "";
        // The backend's limit, counted after trimming.
        QTest::newRow("name of 200 characters")
            << "name" << QString(200, QLatin1Char('x')) + QStringLiteral("  ") << "";
        QTest::newRow("name of 201 characters")
            << "name" << QString(201, QLatin1Char('x')) << "Der Name hat höchstens 200 Zeichen.";

        QTest::newRow("internal empty") << "internal"
                                        << ""
                                        << "Interne Produktnummer notwendig";
        QTest::newRow("internal short") << "internal"
                                        << "12345"
                                        << "Muss genau 6 Stellen haben";
        QTest::newRow("internal long") << "internal"
                                       << "1234567"
                                       << "Muss genau 6 Stellen haben";
        QTest::newRow("internal zero") << "internal"
                                       << "012345"
                                       << "Darf nicht mit 0 starten";
        QTest::newRow("internal letter") << "internal"
                                         << "12a456"
                                         << "Darf nur aus Ziffern bestehen";
        QTest::newRow("internal") << "internal"
                                  << "123456"
                                  << "";

        QTest::newRow("price empty") << "price"
                                     << ""
                                     << "Gültiger Preis erforderlich";
        QTest::newRow("price comma") << "price"
                                     << "2,50"
                                     << "";
        QTest::newRow("price point") << "price"
                                     << "2.5"
                                     << "";
        QTest::newRow("price zero") << "price"
                                    << "0"
                                    << "";
        QTest::newRow("price negative") << "price"
                                        << "-1"
                                        << "Gültiger Preis erforderlich";
        QTest::newRow("price word") << "price"
                                    << "zwei"
                                    << "Gültiger Preis erforderlich";
        QTest::newRow("price at the limit") << "price"
                                            << "100000,00"
                                            << "";
        QTest::newRow("price a cent above") << "price"
                                            << "100000,01"
                                            << "Höchstens 100.000,00\u00a0€";
        QTest::newRow("price of 17 digits") << "price"
                                            << "12345678901234567"
                                            << "Höchstens 100.000,00\u00a0€";
        QTest::newRow("price of 25 digits") << "price"
                                            << "1234567890123456789012345,99"
                                            << "Höchstens 100.000,00\u00a0€";

        QTest::newRow("shortcode empty") << "shortcode"
                                         << ""
                                         << "";
        QTest::newRow("shortcode two") << "shortcode"
                                       << "12"
                                       << "Shortcode muss 3 oder 4 Stellen haben";
        QTest::newRow("shortcode five") << "shortcode"
                                        << "12345"
                                        << "Shortcode muss 3 oder 4 Stellen haben";
        QTest::newRow("shortcode letter") << "shortcode"
                                          << "12a"
                                          << "Shortcode darf nur aus Ziffern bestehen";
        QTest::newRow("shortcode") << "shortcode"
                                   << "1234"
                                   << "";
    }
    void fieldChecks() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        std::optional<QString> result;
        if (field == QLatin1String("name"))
            result = checkName(text);
        else if (field == QLatin1String("internal"))
            result = checkInternalNumber(text);
        else if (field == QLatin1String("price"))
            result = checkPrice(text);
        else
            result = checkShortcode(text);
        QCOMPARE(result.value_or(QString()), message);
    }

    void eanChecks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");

        const int normal = ProductSpecialType::normal;
        const int coded = ProductSpecialType::priceCoded;
        QTest::newRow("empty") << "" << normal << "EAN eingeben";
        QTest::newRow("EAN-13") << "4006381333931" << normal << "";
        QTest::newRow("EAN-8") << "40371542" << normal << "";
        QTest::newRow("12 digits") << "400638133393" << normal << "EAN muss 8 oder 13 Stellen haben";
        QTest::newRow("seven digits, normal") << "2412340" << normal << "EAN muss 8 oder 13 Stellen haben";
        QTest::newRow("seven digits, price-coded") << "2412340" << coded << "";
        QTest::newRow("price-coded, eight digits")
            << "24123400" << coded
            << "Für preiscodierte Produkte muss die EAN 7 Stellen haben, letzte Ziffer 0";
        QTest::newRow("price-coded, last digit")
            << "2412345" << coded << "Preiscodierte Produkte müssen mit 0 enden";
        QTest::newRow("zero before the length") << "0123" << normal << "EAN darf nicht mit 0 starten";
        QTest::newRow("EAN-8 with a zero") << "01234565" << normal << "EAN darf nicht mit 0 starten";
        QTest::newRow("stored EAN 0") << "0" << normal << "EAN darf nicht mit 0 starten";
        // UPC codes as EAN-13: their zeros survive the number the EAN is stored as.
        QTest::newRow("EAN-13 with one zero") << "0614141000036" << normal << "";
        QTest::newRow("EAN-13 with two zeros") << "0012345678905" << normal << "";
        QTest::newRow("EAN-13 with five zeros")
            << "0000012345670" << normal << "EAN darf nicht mit 0 starten";
        QTest::newRow("letters") << "40063813339a" << normal
                                 << "Nur Ziffern erlaubt. Keine Sonderzeichen, keine Buchstaben";
    }
    void eanChecks() {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QString, message);
        QCOMPARE(checkEan(text, ProductSpecialType(static_cast<ProductSpecialType::Value>(type)))
                     .value_or(QString()),
                 message);
    }

    void eanTextRestoresLeadingZeros_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("EAN-13") << "4006381333931" << qint64(4006381333931);
        QTest::newRow("one zero") << "0614141000036" << qint64(614141000036);
        QTest::newRow("four zeros") << "0000123456784" << qint64(123456784);
        QTest::newRow("EAN-8") << "40371542" << qint64(40371542);
        QTest::newRow("price-coded") << "2412340" << qint64(2412340);
        QTest::newRow("none") << "0" << qint64(0);
    }
    void eanTextRestoresLeadingZeros() {
        QFETCH(QString, typed);
        QFETCH(qint64, stored);
        ProductDraft draft;
        draft.ean = typed;
        QCOMPARE(draft.toJson()["ean"].get<qint64>(), stored);
        QCOMPARE(eanText(stored), typed);
    }

    void priceInCents_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cents");
        QTest::newRow("0,29") << "0,29" << qint64(29);
        QTest::newRow("2,5") << "2,5" << qint64(250);
        QTest::newRow("1,00") << "1,00" << qint64(100);
        QTest::newRow("half a cent up") << "1,005" << qint64(101);
        QTest::newRow("below half") << "1,004" << qint64(100);
        QTest::newRow("leading separator") << ",5" << qint64(50);
        QTest::newRow("trailing separator") << "3," << qint64(300);
        QTest::newRow("large") << "1234,56" << qint64(123456);
    }
    void priceInCents() {
        QFETCH(QString, text);
        QFETCH(qint64, cents);
        QCOMPARE(money::parseCents(text), std::optional<qint64>(cents));
    }

    // Texts whose cents would not fit are no amounts; nothing overflows on the way.
    void hugeAmountsAreNoCents_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("20 digits") << "99999999999999999999";
        QTest::newRow("20 digits with cents") << "99999999999999999999,99";
        QTest::newRow("exponent") << "1e300";
        QTest::newRow("negative") << "-5";
    }
    void hugeAmountsAreNoCents() {
        QFETCH(QString, text);
        QCOMPARE(money::parseCents(text), std::optional<qint64>());
    }

    void priceTextHasTwoDecimals() {
        QCOMPARE(money::inputText(250), QStringLiteral("2,50"));
        QCOMPARE(money::inputText(5), QStringLiteral("0,05"));
        QCOMPARE(money::inputText(0), QStringLiteral("0,00"));
    }

    void currencyFromCents_data() {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-350) << QString::fromUtf8("-3,50\u00a0€");
        QTest::newRow("grouped") << qint64(123456) << QString::fromUtf8("1.234,56\u00a0€");
        QTest::newRow("zero") << qint64(0) << QString::fromUtf8("0,00\u00a0€");
        QTest::newRow("millions") << qint64(123456789012) << QString::fromUtf8("1.234.567.890,12\u00a0€");
        QTest::newRow("price limit") << input_limits::kPriceCents << QString::fromUtf8("100.000,00\u00a0€");
    }
    void currencyFromCents() {
        QFETCH(qint64, cents);
        QFETCH(QString, text);
        QCOMPARE(money::currencyText(cents), text);
    }

    void bodyCarriesEveryKeyInOrder() {
        ProductDraft draft;
        draft.name = QStringLiteral("Tee ");
        draft.ean = QStringLiteral("4006381333931");
        draft.internalCode = QStringLiteral("123456");
        draft.price = QStringLiteral("0,29");
        draft.shortcode = QString();
        draft.vat = 19;
        draft.specialType = ProductSpecialType::pricedByWeight;
        draft.hasDeposit = true;
        draft.deposits = {DepositLink{depositProduct("prd000000000001", "Pfand Flasche", 15), 2}};
        const Json body = draft.toJson();
        QStringList keys;
        for (auto it = body.begin(); it != body.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, (QStringList{"name", "ean", "internal_product_no", "price_gross_cents", "vat",
                                    "special_type", "shortcode", "is_active", "deposits"}));
        QCOMPARE(QString::fromStdString(body.dump()),
                 QStringLiteral(R"({"name":"Tee","ean":4006381333931,"internal_product_no":"123456",)"
                                R"("price_gross_cents":29,"vat":19,"special_type":"priced_by_weight",)"
                                R"("shortcode":"","is_active":true,)"
                                R"("deposits":[{"deposit":"prd000000000001","quantity":2}]})"));

        // With the switch off the links stay in the editor but are not sent.
        draft.hasDeposit = false;
        QVERIFY(draft.toJson()["deposits"] == Json::array());
    }

    void validationAnswersMapOntoFields_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("message");
        const int none = int(SaveErrorTarget::none);
        const int ean = int(SaveErrorTarget::ean);
        const int internal = int(SaveErrorTarget::internalNumber);
        QTest::newRow("duplicate EAN")
            << QByteArray(R"({"ean":{"code":"validation_not_unique","message":"x"}})") << ean
            << "EAN/Barcode bereits für anderes Produkt genutzt";
        QTest::newRow("other EAN problem, internal number ignored")
            << QByteArray(
                   R"({"ean":{"code":"validation_invalid_length"},"internal_product_no":{"code":"no_zero"}})")
            << none << "";
        QTest::newRow("blank internal number")
            << QByteArray(
                   R"({"internal_product_no":{"code":"validation_required","message":"Cannot be blank"}})")
            << internal << "Produktnummer intern muss vergeben sein";
        QTest::newRow("no zero") << QByteArray(R"({"internal_product_no":{"code":"no_zero","message":"x"}})")
                                 << internal << "Produktnummer intern darf nicht mit 0 beginnen";
        QTest::newRow("length") << QByteArray(R"({"internal_product_no":{"code":"invalid_length"}})")
                                << internal << "Produktnummer intern muss 6 Ziffern haben";
        QTest::newRow("characters") << QByteArray(R"({"internal_product_no":{"code":"invalid_char"}})")
                                    << internal << "Produktnummer intern darf nur aus Ziffern bestehen";
        QTest::newRow("duplicate internal number")
            << QByteArray(R"({"internal_product_no":{"code":"validation_not_unique"}})") << none << "";
        QTest::newRow("another field")
            << QByteArray(R"({"vat":{"code":"validation_invalid_value"}})") << none << "";
        // Limits only the backend knew reach their field with its German message.
        QTest::newRow("name too long") << QByteArray(R"({"name":{"code":"validation_length_too_long",)"
                                                     R"("message":"Der Name hat höchstens 200 Zeichen."}})")
                                       << int(SaveErrorTarget::name) << "Der Name hat höchstens 200 Zeichen.";
        QTest::newRow("price too high")
            << QByteArray(
                   R"({"price_gross_cents":{"code":"validation_invalid_value","message":"Gültiger Preis erforderlich"}})")
            << int(SaveErrorTarget::price) << "Gültiger Preis erforderlich";
        QTest::newRow("shortcode taken")
            << QByteArray(R"({"shortcode":{"code":"validation_not_unique","message":"Shortcode vergeben"}})")
            << int(SaveErrorTarget::shortcode) << "Shortcode vergeben";
        QTest::newRow("deposit quantity")
            << QByteArray(R"({"deposits.0.quantity":{"code":"validation_invalid_value",)"
                          R"("message":"Alle Pfandwerte müssen eine Anzahl > 0 haben"}})")
            << int(SaveErrorTarget::deposits) << "Alle Pfandwerte müssen eine Anzahl > 0 haben";
        QTest::newRow("other EAN problem with a message")
            << QByteArray(
                   R"({"ean":{"code":"validation_invalid_length","message":"EAN muss 8 oder 13 Stellen haben"}})")
            << ean << "EAN muss 8 oder 13 Stellen haben";
        QTest::newRow("empty") << QByteArray("{}") << none << "";
    }
    void validationAnswersMapOntoFields() {
        QFETCH(QByteArray, data);
        QFETCH(int, target);
        QFETCH(QString, message);
        const MappedSaveError mapped = validationError(Json::parse(data.toStdString()));
        QCOMPARE(int(mapped.target), target);
        QCOMPARE(mapped.message, message);
    }

    void movementKinds_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("icon");
        QTest::newRow("receipt") << "receipt"
                                 << "Wareneingang" << int(ui::icons::localShipping);
        QTest::newRow("sale") << "sale"
                              << "Verkauf" << int(ui::icons::pointOfSale);
        QTest::newRow("return") << "return"
                                << "Rückgabe" << int(ui::icons::assignmentReturn);
        QTest::newRow("loss") << "loss"
                              << "Verlust" << int(ui::icons::warning);
        QTest::newRow("adjustment") << "adjustment"
                                    << "Korrektur" << int(ui::icons::tune);
        QTest::newRow("unknown") << "inventur"
                                 << "inventur" << int(ui::icons::help);
        QTest::newRow("case matters") << "Receipt"
                                      << "Receipt" << int(ui::icons::help);
    }
    void movementKinds() {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QFETCH(int, icon);
        QCOMPARE(movementLabel(type), label);
        QCOMPARE(int(movementIcon(type)), icon);
    }

    void movementQuantities() {
        QCOMPARE(movementQuantityText(3), QStringLiteral("+3"));
        QCOMPARE(movementQuantityText(0), QStringLiteral("0"));
        QCOMPARE(movementQuantityText(-2), QStringLiteral("-2"));
    }
};

QTEST_GUILESS_MAIN(TestProductRules)
#include "tst_product_rules.moc"
