// The till's cart rows: which texts a line shows and which amounts react to a click.
#include "till/cart_list_model.h"

#include <QSignalSpy>
#include <QTest>

namespace {

Product product(ProductSpecialType kind, qint64 priceCents, QList<DepositLink> deposits = {}) {
    Product::Fields fields;
    fields.id = QStringLiteral("p") + QString::number(int(kind));
    fields.label = QStringLiteral("Artikel");
    fields.priceGrossCents = priceCents;
    fields.specialType = kind;
    fields.internalProductCode = QStringLiteral("10000") + QString::number(int(kind));
    fields.deposits = std::move(deposits);
    return Product(fields);
}

} // namespace

class TestCartListModel final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowTexts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("isReturn");
        QTest::addColumn<QString>("amountText");
        QTest::addColumn<QString>("unitPrice");
        QTest::addColumn<QString>("lineTotal");
        QTest::addColumn<bool>("editable");

        const int normal = ProductSpecialType::normal;
        const int weight = ProductSpecialType::pricedByWeight;
        const int typed = ProductSpecialType::pricedByAmount;
        const int coded = ProductSpecialType::priceCoded;
        const int deposit = ProductSpecialType::deposit;
        QTest::newRow("one piece") << normal << 1.0 << false << "1 x "
                                   << ""
                                   << "1,49\u00a0€" << true;
        QTest::newRow("two pieces") << normal << 2.0 << false << "2 x "
                                    << "(zu je 1,49\u00a0€)"
                                    << "2,98\u00a0€" << true;
        QTest::newRow("one piece back") << deposit << 1.0 << true << "-1 x "
                                        << ""
                                        << "-1,49\u00a0€" << true;
        QTest::newRow("six pieces back") << deposit << 6.0 << true << "-6 x "
                                         << "(zu je 1,49\u00a0€)"
                                         << "-8,94\u00a0€" << true;
        QTest::newRow("0,750 kg") << weight << 0.75 << false << "0,750 x "
                                  << "(zu je 1,49\u00a0€)"
                                  << "1,12\u00a0€" << true;
        QTest::newRow("1 kg") << weight << 1.0 << false << "1,000 x "
                              << ""
                              << "1,49\u00a0€" << true;
        QTest::newRow("1,255 kg") << weight << 1.255 << false << "1,255 x "
                                  << "(zu je 1,49\u00a0€)"
                                  << "1,87\u00a0€" << true;
        QTest::newRow("typed price") << typed << 3.5 << false << "1 x "
                                     << ""
                                     << "3,50\u00a0€" << false;
        QTest::newRow("price-coded") << coded << 1.0 << false << "1 x "
                                     << ""
                                     << "1,49\u00a0€" << false;
    }

    void rowTexts() {
        QFETCH(int, kind);
        QFETCH(double, amount);
        QFETCH(bool, isReturn);
        QFETCH(QString, amountText);
        QFETCH(QString, unitPrice);
        QFETCH(QString, lineTotal);
        QFETCH(bool, editable);
        const qint64 price = kind == ProductSpecialType::pricedByAmount ? 100 : 149;
        Cart cart;
        CartListModel model(&cart);
        if (isReturn)
            cart.returnDeposit(product(static_cast<ProductSpecialType::Value>(kind), price), amount);
        else
            cart.scan(product(static_cast<ProductSpecialType::Value>(kind), price), amount);
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(CartListModel::AmountTextRole).toString(), amountText);
        QCOMPARE(row.data(CartListModel::UnitPriceTextRole).toString(), unitPrice);
        QCOMPARE(row.data(CartListModel::LineTotalTextRole).toString(), lineTotal);
        QCOMPARE(row.data(CartListModel::LabelRole).toString(), QStringLiteral("Artikel"));
        QCOMPARE(row.data(CartListModel::IsEditableRole).toBool(), editable);
        QCOMPARE(row.data(CartListModel::IsDepositRole).toBool(), false);
    }

    // Deposit lines follow their article, indented and not editable; the rows follow every change.
    void followsTheCart() {
        const Product bottle = product(ProductSpecialType::deposit, 15);
        const Product crate = product(ProductSpecialType::normal, 649, {DepositLink{bottle, 12}});
        Cart cart;
        CartListModel model(&cart);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        cart.scan(crate);
        cart.scan(crate);
        QCOMPARE(reset.count(), 2);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1).data(CartListModel::AmountTextRole).toString(), QStringLiteral("24 x "));
        QVERIFY(model.index(1).data(CartListModel::IsDepositRole).toBool());
        QVERIFY(!model.index(1).data(CartListModel::IsEditableRole).toBool());
        QCOMPARE(model.lineAt(1)->parent(), model.lineAt(0));

        model.setEditingLine(model.lineAt(0));
        QVERIFY(model.index(0).data(CartListModel::IsEditingRole).toBool());
        QVERIFY(!model.index(1).data(CartListModel::IsEditingRole).toBool());
        cart.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.lineAt(0), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestCartListModel)
#include "tst_cart_list_model.moc"
