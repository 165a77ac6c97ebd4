#include "common/barcode.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(barcode::CodeKind)

class TestBarcode final : public QObject {
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void codedPrice_data();
    void codedPrice();
    void codeTable_data();
    void codeTable();
    void pricedCopy();
    void paymentCardCodes_data();
    void paymentCardCodes();
};

void TestBarcode::checksum_data() {
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("expected"); // -1: none

    QTest::newRow("top-up barcode for 1,50") << "249999000150" << 6;
    QTest::newRow("price-coded 12,34") << "241234001234" << 2;
    QTest::newRow("retail EAN-13") << "400638133393" << 1;
    QTest::newRow("sum divisible by 10") << "241234000000" << 4;
    QTest::newRow("single zero") << "0" << 0;
    QTest::newRow("letter") << "24999900015a" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("sign") << "+24999900015" << -1;
    QTest::newRow("blank") << "24999900015 " << -1;
    QTest::newRow("non-ASCII digits") << QStringLiteral(u"٢٤٩") << -1;
}

void TestBarcode::checksum() {
    QFETCH(QString, digits);
    QFETCH(int, expected);

    const std::optional<int> result = helpers::determineEANchecksum(digits);
    QCOMPARE(result.value_or(-1), expected);
}

void TestBarcode::codedPrice_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("productEan");
    QTest::addColumn<int>("priceCents");
    QTest::addColumn<QString>("error");

    QTest::newRow("12,34") << "2412340012342"
                           << "2412340" << 1234 << "";
    QTest::newRow("top-up 1,50") << "2499990001506"
                                 << "2499990" << 150 << "";
    QTest::newRow("highest price") << "2412340999995"
                                   << "2412340" << 99999 << "";
    QTest::newRow("price 0") << "2412340000004"
                             << "2412340" << 0 << "";

    QTest::newRow("wrong check digit") << "2412340012343"
                                       << "" << 0 << "Prüfziffer stimmt nicht";
    QTest::newRow("7th digit not 0") << "2412345012347"
                                     << "" << 0 << "Kein codierter Preis";
    QTest::newRow("7th digit checked before the check digit") << "2412345012340"
                                                              << "" << 0 << "Kein codierter Preis";
    QTest::newRow("letter") << "24123400123a2"
                            << "" << 0 << "Ungültige EAN: darf nur aus Ziffern bestehen";
    QTest::newRow("blank") << "2412340 12342"
                           << "" << 0 << "Ungültige EAN: darf nur aus Ziffern bestehen";
    QTest::newRow("empty") << ""
                           << "" << 0 << "Ungültige EAN: darf nur aus Ziffern bestehen";
    QTest::newRow("too long") << "24123400123420"
                              << "" << 0 << "Ungültige EAN: zu lang (darf höchstens 13 Stellen haben)";
    QTest::newRow("letters win over length") << "24123400123420x"
                                             << "" << 0 << "Ungültige EAN: darf nur aus Ziffern bestehen";
    QTest::newRow("too short for a price") << "2412340"
                                           << "" << 0 << "Ungültige EAN: zu kurz (muss 13 Stellen haben)";
    QTest::newRow("two digits") << "24"
                                << "" << 0 << "Ungültige EAN: zu kurz (muss 13 Stellen haben)";
}

void TestBarcode::codedPrice() {
    QFETCH(QString, code);
    QFETCH(QString, productEan);
    QFETCH(int, priceCents);
    QFETCH(QString, error);

    const CodedPriceResult result = BarcodeInfo::handleCodedPrice(code);
    QCOMPARE(result.info.has_value(), error.isEmpty());
    QCOMPARE(result.error.has_value(), !error.isEmpty());
    if (result.info) {
        QCOMPARE(result.info->productEan, productEan);
        QCOMPARE(result.info->priceCents, priceCents);
    } else {
        QCOMPARE(*result.error, error);
    }
}

void TestBarcode::codeTable_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<barcode::CodeKind>("kind");
    QTest::addColumn<QString>("filter"); // empty: no request at all
    QTest::addColumn<bool>("excludePriceCoded");

    using K = barcode::CodeKind;
    const QString ean13 = QStringLiteral("ean = '4006381333931' && is_active = true");

    // A price-coded barcode is decoded first; searched as such, only its 7-digit product EAN is used.
    QTest::newRow("price-coded") << "2412340012342" << K::priceCoded
                                 << "ean = '2412340012342' && is_active = true" << false;
    QTest::newRow("price-coded with a letter: decoding reports it")
        << "241234001234x" << K::priceCoded << "" << false;
    QTest::newRow("13 digits starting 40") << "4006381333931" << K::ean << ean13 << false;
    QTest::newRow("14 digits starting 24")
        << "24123400123420" << K::ean << "ean = '24123400123420' && is_active = true" << false;
    QTest::newRow("12 digits starting 24")
        << "241234001234" << K::ean << "ean = '241234001234' && is_active = true" << false;
    QTest::newRow("EAN-8") << "96385074" << K::ean << "ean = '96385074' && is_active = true" << false;
    QTest::newRow("7 digits") << "2412340" << K::ean << "ean = '2412340' && is_active = true" << false;
    QTest::newRow("internal number") << "123456" << K::internalNumber
                                     << "internal_product_no = '123456' && is_active = true" << true;
    QTest::newRow("4-digit shortcode")
        << "1234" << K::shortcode << "shortcode = '1234' && is_active = true" << false;
    QTest::newRow("3-digit shortcode")
        << "042" << K::shortcode << "shortcode = '042' && is_active = true" << false;
    QTest::newRow("5 digits") << "12345" << K::unsearchable << "" << false;
    QTest::newRow("2 digits") << "12" << K::unsearchable << "" << false;
    QTest::newRow("1 digit") << "7" << K::unsearchable << "" << false;
    QTest::newRow("empty") << "" << K::unsearchable << "" << false;
    QTest::newRow("quote never reaches a filter") << "123' || 1=1" << K::unsearchable << "" << false;
    QTest::newRow("letters") << "12a4" << K::unsearchable << "" << false;
}

void TestBarcode::codeTable() {
    QFETCH(QString, code);
    QFETCH(barcode::CodeKind, kind);
    QFETCH(QString, filter);
    QFETCH(bool, excludePriceCoded);

    QCOMPARE(barcode::classify(code), kind);
    QCOMPARE(barcode::isPriceCodedBarcode(code), kind == barcode::CodeKind::priceCoded);
    const std::optional<barcode::ProductQuery> query = barcode::productQueryFor(code);
    QCOMPARE(query.has_value(), !filter.isEmpty());
    if (query) {
        QCOMPARE(query->filter, filter);
        QCOMPARE(query->excludePriceCoded, excludePriceCoded);
    }
}

void TestBarcode::pricedCopy() {
    const Product deposit(Product::Fields{.id = u"dep"_s, .label = u"Pfand"_s, .priceGrossCents = 15});
    const Product cheese(Product::Fields{.id = u"k1"_s,
                                         .label = u"Käse an der Theke"_s,
                                         .priceGrossCents = 0,
                                         .vat = 7,
                                         .ean = 2412340,
                                         .shortcode = u"555"_s,
                                         .deposits = {DepositLink{deposit, 1}},
                                         .stock = 3,
                                         .specialType = ProductSpecialType::priceCoded,
                                         .internalProductCode = u"700001"_s});
    const QString code = QStringLiteral("2412340012342");
    const CodedPriceResult decoded = BarcodeInfo::handleCodedPrice(code);
    QVERIFY(decoded.info);

    const Product sold = barcode::pricedCopy(cheese, code, *decoded.info);
    QCOMPARE(sold.ean(), qint64(2412340012342));
    QCOMPARE(sold.priceGrossCents(), qint64(1234));
    QVERIFY(sold.deposits().isEmpty());
    // Everything else is the product's own.
    QCOMPARE(sold, Product(Product::Fields{.id = u"k1"_s,
                                           .label = u"Käse an der Theke"_s,
                                           .priceGrossCents = 1234,
                                           .vat = 7,
                                           .ean = 2412340012342,
                                           .shortcode = u"555"_s,
                                           .deposits = {},
                                           .stock = 3,
                                           .specialType = ProductSpecialType::priceCoded,
                                           .internalProductCode = u"700001"_s}));
    QCOMPARE(cheese.deposits().size(), 1); // the original is untouched
}

void TestBarcode::paymentCardCodes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("valid");

    QTest::newRow("lower case") << "zyn0001" << true;
    QTest::newRow("upper case") << "ZYN0001" << true;
    QTest::newRow("mixed case") << "zYn0001" << true;
    QTest::newRow("prefix alone") << "zyn" << true;
    QTest::newRow("contains it") << "0001zyn" << false;
    QTest::newRow("in the middle") << "xzyn1" << false;
    QTest::newRow("leading blank") << " zyn1" << false;
    QTest::newRow("too short") << "zy" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digits") << "4006381333931" << false;
}

void TestBarcode::paymentCardCodes() {
    QFETCH(QString, code);
    QFETCH(bool, valid);
    QCOMPARE(AppConfig::isValidPaymentCard(code), valid);
}

QTEST_GUILESS_MAIN(TestBarcode)
#include "tst_barcode.moc"
