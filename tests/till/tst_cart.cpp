#include "support/half_cent_lines.h"
#include "till/cart.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace {

// Articles of a small shop: A is a crate carrying 6 bottle deposits, C carries 6 bottles and the
// crate itself, D and K are deposit items, W is weighed, M priced by the typed amount, P price-coded.
struct Shop {
    Product d = make(u"d", u"D", u"900001", 4000000000905, 15, ProductSpecialType::deposit);
    Product k = make(u"k", u"K", u"900002", 4000000000912, 150, ProductSpecialType::deposit);
    Product a = make(u"a", u"A", u"100001", 4000000000011, 899, ProductSpecialType::normal, {{d, 6}});
    Product b = make(u"b", u"B", u"100002", 4000000000028, 250);
    Product n = make(u"n", u"N", u"100004", 4000000000042, 100);
    Product c =
        make(u"c", u"C", u"100003", 4000000000035, 1299, ProductSpecialType::normal, {{d, 6}, {k, 1}});
    Product w = make(u"w", u"W", u"200001", 2000000000015, 999, ProductSpecialType::pricedByWeight);
    Product m = make(u"m", u"M", u"200002", 2000000000022, 100, ProductSpecialType::pricedByAmount);
    Product p = make(u"p", u"P", u"200003", 2412340012342, 1234, ProductSpecialType::priceCoded);
    // Two products without an internal number.
    Product e1 = make(u"e1", u"E1", u"", 4000000000110, 300);
    Product e2 = make(u"e2", u"E2", u"", 4000000000127, 400);

    static Product make(QStringView id, QStringView label, QStringView internal, qint64 ean, qint64 price,
                        ProductSpecialType type = ProductSpecialType::normal,
                        QList<DepositLink> deposits = {}) {
        return Product(Product::Fields{.id = id.toString(),
                                       .label = label.toString(),
                                       .priceGrossCents = price,
                                       .vat = 19,
                                       .ean = ean,
                                       .shortcode = {},
                                       .deposits = std::move(deposits),
                                       .stock = 10,
                                       .specialType = type,
                                       .internalProductCode = internal.toString()});
    }

    const Product& byLabel(const QString& label) const {
        for (const Product* product : {&a, &b, &c, &d, &k, &n, &w, &m, &p, &e1, &e2}) {
            if (product->label() == label)
                return *product;
        }
        qFatal("unknown product %s", qPrintable(label));
    }
};

// Runs a script of cart operations, separated by blanks:
//   "A" scan A · "W*0.5" scan W with 0.5 · "-D*6" return 6 of D · "u2=3" set line 2 to 3 · "x1" remove line 1
void run(Cart& cart, const Shop& shop, const QString& script) {
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        if (step.startsWith(u'u')) {
            const QStringList parts = step.mid(1).split(u'=');
            cart.updateAmount(cart.items().at(parts[0].toInt()).get(), parts[1].toDouble());
        } else if (step.startsWith(u'x')) {
            cart.remove(cart.items().at(step.mid(1).toInt()).get());
        } else {
            const bool isReturn = step.startsWith(u'-');
            const QStringList parts = step.mid(isReturn ? 1 : 0).split(u'*');
            const double amount = parts.size() > 1 ? parts[1].toDouble() : 1.0;
            if (isReturn)
                cart.returnDeposit(shop.byLabel(parts[0]), amount);
            else
                cart.scan(shop.byLabel(parts[0]), amount);
        }
    }
}

// "A 2, D 12<0, D -6 R": label, amount, and "<i" for a deposit line whose parent is line i, "R" on returns.
QString describe(const Cart& cart) {
    QStringList lines;
    for (const Cart::Line& line : cart.items()) {
        QString text = line->product().label() + u' ' + QString::number(line->amount());
        if (line->parent())
            text += u'<' + QString::number(cart.indexOf(line->parent()));
        if (line->isReturn())
            text += QStringLiteral(" R");
        lines << text;
    }
    return lines.join(QStringLiteral(", "));
}

} // namespace

class TestCart final : public QObject {
    Q_OBJECT

private slots:
    void workedSale_data();
    void workedSale();
    void workedSaleJson();
    void operations_data();
    void operations();
    void lineTotalCents_data();
    void lineTotalCents();
    void cartJson_data();
    void cartJson();
    void emptyCartHasNoJson();
    void clearDropsTssId();
    void changedOnlyOnChange();
    void linesOutsideTheCartAreIgnored();

private:
    Shop m_shop;
};

void TestCart::workedSale_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<qint64>("total");

    // A crate of 6 bottles (A, 899 cents; deposit D, 15 cents), step by step.
    QTest::newRow("1 scan") << "A"
                            << "A 1, D 6<0" << qint64(989);
    QTest::newRow("2 scan again merges") << "A A"
                                         << "A 2, D 12<0" << qint64(1978);
    QTest::newRow("3 deposit return") << "A A -D*6"
                                      << "D -6 R, A 2, D 12<1" << qint64(1888);
    QTest::newRow("4 scan after return: no merge") << "A A -D*6 A"
                                                   << "A 1, D 6<0, D -6 R, A 2, D 12<3" << qint64(2877);
    QTest::newRow("5 newer line to 3") << "A A -D*6 A u0=3"
                                       << "A 3, D 18<0, D -6 R, A 2, D 12<3" << qint64(4855);
}

void TestCart::workedSale() {
    QFETCH(QString, script);
    QFETCH(QString, lines);
    QFETCH(qint64, total);

    Cart cart;
    run(cart, m_shop, script);
    QCOMPARE(describe(cart), lines);
    QCOMPARE(cart.totalCents(), total);
}

void TestCart::workedSaleJson() {
    Cart cart;
    run(cart, m_shop, QStringLiteral("A A -D*6 A u0=3"));
    QCOMPARE(cart.cartJson().value_or(QString()),
             QStringLiteral(
                 R"([{"ean":4000000000011,"internalProductCode":"100001","amount":3.0},)"
                 R"({"ean":4000000000905,"internalProductCode":"900001","amount":-6.0,"isReturn":true},)"
                 R"({"ean":4000000000011,"internalProductCode":"100001","amount":2.0}])"));
}

void TestCart::operations_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<qint64>("total");

    // Merging: only the newest line, only piece articles, never onto a return.
    QTest::newRow("same article thrice") << "B B B"
                                         << "B 3" << qint64(750);
    QTest::newRow("merge adds the scanned amount") << "B*2 B*3"
                                                   << "B 5" << qint64(1250);
    QTest::newRow("A B A: older line not merged") << "B N B"
                                                  << "B 1, N 1, B 1" << qint64(600);
    QTest::newRow("weighed twice: two lines") << "W*0.5 W*0.25"
                                              << "W 0.25, W 0.5" << qint64(250 + 500);
    QTest::newRow("typed price twice: two lines") << "M*2.5 M*2.5"
                                                  << "M 2.5, M 2.5" << qint64(500);
    QTest::newRow("price-coded twice: two lines") << "P P"
                                                  << "P 1, P 1" << qint64(2468);
    QTest::newRow("no merge onto a return") << "-D*2 D"
                                            << "D 1, D -2 R" << qint64(-15);
    QTest::newRow("returns never merge") << "-D*2 -D*3"
                                         << "D -3 R, D -2 R" << qint64(-75);
    QTest::newRow("without internal number: apart") << "E1 E2"
                                                    << "E2 1, E1 1" << qint64(700);
    QTest::newRow("without internal number: same product merges") << "E1 E1"
                                                                  << "E1 2" << qint64(600);

    // Deposit lines follow their parent directly, one per link, in link order.
    QTest::newRow("two links in order") << "C"
                                        << "C 1, D 6<0, K 1<0" << qint64(1299 + 90 + 150);
    QTest::newRow("merge rebuilds both, no duplicates") << "C C"
                                                        << "C 2, D 12<0, K 2<0" << qint64(2598 + 180 + 300);
    QTest::newRow("new line's deposits go behind it, not the older line's")
        << "A B"
        << "B 1, A 1, D 6<1" << qint64(250 + 989);

    // Returns.
    QTest::newRow("return only") << "-D*2"
                                 << "D -2 R" << qint64(-30);
    QTest::newRow("return of a negative count is still negative") << "-D*-2"
                                                                  << "D -2 R" << qint64(-30);
    QTest::newRow("return after a sale") << "B -D*2"
                                         << "D -2 R, B 1" << qint64(220);

    // updateAmount.
    QTest::newRow("update return with 4") << "-D*2 u0=4"
                                          << "D -4 R" << qint64(-60);
    QTest::newRow("update return with -4") << "-D*2 u0=-4"
                                           << "D -4 R" << qint64(-60);
    QTest::newRow("update deposit line: no change") << "A u1=50"
                                                    << "A 1, D 6<0" << qint64(989);
    QTest::newRow("update parent: deposits follow") << "C u0=2"
                                                    << "C 2, D 12<0, K 2<0" << qint64(3078);
    QTest::newRow("update older line: deposits stay behind it") << "A B u1=2"
                                                                << "B 1, A 2, D 12<1" << qint64(250 + 1978);
    QTest::newRow("update to 0") << "A u0=0"
                                 << "A 0, D 0<0" << qint64(0);
    QTest::newRow("update weighed line") << "W*0.5 u0=1.255"
                                         << "W 1.255" << qint64(1254);

    // remove.
    QTest::newRow("remove deposit line: no change") << "A x1"
                                                    << "A 1, D 6<0" << qint64(989);
    QTest::newRow("remove newer parent with its deposits") << "A B A x0"
                                                           << "B 1, A 1, D 6<1" << qint64(250 + 989);
    QTest::newRow("remove older parent keeps the newer one's deposits")
        << "A B A x3"
        << "A 1, D 6<0, B 1" << qint64(989 + 250);
    QTest::newRow("remove return") << "B -D*2 x0"
                                   << "B 1" << qint64(250);
    QTest::newRow("remove last line") << "C x0"
                                      << "" << qint64(0);
}

void TestCart::operations() {
    QFETCH(QString, script);
    QFETCH(QString, lines);
    QFETCH(qint64, total);

    Cart cart;
    run(cart, m_shop, script);
    QCOMPARE(describe(cart), lines);
    QCOMPARE(cart.totalCents(), total);
    QCOMPARE(cart.isEmpty(), lines.isEmpty());
}

void TestCart::lineTotalCents_data() {
    QTest::addColumn<double>("amount");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<qint64>("cents");

    QTest::newRow("pieces") << 3.0 << qint64(899) << qint64(2697);
    QTest::newRow("1.255 kg at 9,99") << 1.255 << qint64(999) << qint64(1254);
    QTest::newRow("half up") << 0.5 << qint64(3) << qint64(2);
    QTest::newRow("negative half away from zero") << -0.5 << qint64(3) << qint64(-2);
    QTest::newRow("2.5") << 2.5 << qint64(1) << qint64(3);
    QTest::newRow("-2.5") << -2.5 << qint64(1) << qint64(-3);
    QTest::newRow("just below half") << 0.49 << qint64(1) << qint64(0);
    QTest::newRow("negative just below half") << -0.49 << qint64(1) << qint64(0);
    QTest::newRow("negative weight") << -1.255 << qint64(999) << qint64(-1254);
    QTest::newRow("typed euros at 100 cents") << 12.34 << qint64(100) << qint64(1234);
    QTest::newRow("deposit return") << -6.0 << qint64(15) << qint64(-90);
    QTest::newRow("free article") << 4.0 << qint64(0) << qint64(0);
    for (const fqtest::HalfCentLine& line : fqtest::kHalfCentLines)
        QTest::newRow(line.name) << line.amount << line.priceCents << line.cents;
}

void TestCart::lineTotalCents() {
    QFETCH(double, amount);
    QFETCH(qint64, price);
    QFETCH(qint64, cents);

    const Product product = Shop::make(u"x", u"X", u"300001", 4000000000301, price);
    const CartItem line(product, amount, nullptr, amount < 0);
    QCOMPARE(line.lineTotalCents(), cents);
}

void TestCart::cartJson_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("json");

    QTest::newRow("one line of 2 pieces")
        << "B*2"
        << R"([{"ean":4000000000028,"internalProductCode":"100002","amount":2.0}])";
    QTest::newRow("deposit lines are left out")
        << "C"
        << R"([{"ean":4000000000035,"internalProductCode":"100003","amount":1.0}])";
    QTest::newRow("weight as written")
        << "W*1.255"
        << R"([{"ean":2000000000015,"internalProductCode":"200001","amount":1.255}])";
    QTest::newRow("price-coded: the whole barcode")
        << "P"
        << R"([{"ean":2412340012342,"internalProductCode":"200003","amount":1.0}])";
    QTest::newRow("return of 0: no minus zero")
        << "-D*0"
        << R"([{"ean":4000000000905,"internalProductCode":"900001","amount":0.0,"isReturn":true}])";
    QTest::newRow("newest first") << "B N"
                                  << R"([{"ean":4000000000042,"internalProductCode":"100004","amount":1.0},)"
                                     R"({"ean":4000000000028,"internalProductCode":"100002","amount":1.0}])";
}

void TestCart::cartJson() {
    QFETCH(QString, script);
    QFETCH(QString, json);

    Cart cart;
    run(cart, m_shop, script);
    QCOMPARE(cart.cartJson().value_or(QStringLiteral("<none>")), json);
}

void TestCart::emptyCartHasNoJson() {
    Cart cart;
    QVERIFY(!cart.cartJson());
    run(cart, m_shop, QStringLiteral("A x0"));
    QVERIFY(cart.isEmpty());
    QVERIFY(!cart.cartJson());
}

void TestCart::clearDropsTssId() {
    Cart cart;
    run(cart, m_shop, QStringLiteral("A -D*2"));
    cart.setTssId(QStringLiteral("6f1c0f3e-8d0a-4c55-9d7e-3f0b5c1f2a11"));
    cart.clear();
    QVERIFY(cart.isEmpty());
    QCOMPARE(cart.tssId(), std::nullopt);
    QCOMPARE(cart.totalCents(), qint64(0));
}

void TestCart::changedOnlyOnChange() {
    Cart cart;
    QSignalSpy spy(&cart, &Cart::changed);

    cart.scan(m_shop.a);
    cart.scan(m_shop.a); // merge
    cart.returnDeposit(m_shop.d, 2);
    cart.setTssId(QStringLiteral("t1"));
    QCOMPARE(spy.count(), 4);

    cart.remove(cart.items().at(2).get());          // a deposit line
    cart.updateAmount(cart.items().at(2).get(), 5); // a deposit line
    cart.setTssId(QStringLiteral("t1"));            // unchanged
    QCOMPARE(spy.count(), 4);

    cart.clear();
    QCOMPARE(spy.count(), 5);
    cart.clear(); // already empty
    QCOMPARE(spy.count(), 5);
}

void TestCart::linesOutsideTheCartAreIgnored() {
    Cart cart;
    Cart other;
    run(cart, m_shop, QStringLiteral("A"));
    run(other, m_shop, QStringLiteral("A"));
    const Cart::Line stranger = other.items().first();
    other.clear(); // the line outlives its cart

    cart.updateAmount(stranger.get(), 5);
    cart.remove(stranger.get());
    cart.remove(nullptr);
    QCOMPARE(describe(cart), QStringLiteral("A 1, D 6<0"));
    QCOMPARE(stranger->amount(), 1.0);
}

QTEST_GUILESS_MAIN(TestCart)
#include "tst_cart.moc"
