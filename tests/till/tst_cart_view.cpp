// The till's cart list repaints only the rows a change moved. What counts is what is on the screen: after
// every kind of change the window's pixels must be those of the whole list painted anew, or a row left
// out of the repaint would show a stale line.
#include "till/cart_item_delegate.h"
#include "till/cart_list_model.h"
#include "till/cart_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace {

Product product(const QString& id, const QString& label, qint64 priceCents, QList<DepositLink> deposits = {},
                ProductSpecialType kind = ProductSpecialType::normal) {
    Product::Fields fields;
    fields.id = id;
    fields.label = label;
    fields.priceGrossCents = priceCents;
    fields.specialType = kind;
    fields.internalProductCode = QStringLiteral("3000") + id;
    fields.deposits = std::move(deposits);
    return Product(fields);
}

} // namespace

class TestCartView final : public QObject {
    Q_OBJECT

    Cart cart;
    CartListModel model{&cart};
    QWidget window;
    CartView* view = nullptr;

    // The list as the screen shows it, and as a full paint of it looks.
    QImage shown() const {
        const QPoint at = view->viewport()->mapTo(&window, QPoint(0, 0));
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), view->viewport()->width(),
                         view->viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    QImage painted() const {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase() {
        ui::Theme::install();
        auto* layout = new QVBoxLayout(&window);
        view = new CartView(&window);
        view->setModel(&model);
        view->setItemDelegate(new CartItemDelegate(view));
        layout->addWidget(view);
        // Room for eight rows: the longer carts below scroll.
        window.resize(640, 8 * 32 + 2 * layout->contentsMargins().top());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void showsEveryChange() {
        const Product bottle = product(QStringLiteral("b"), QStringLiteral("Pfand Flasche"), 15, {},
                                       ProductSpecialType::deposit);
        const Product water =
            product(QStringLiteral("w"), QStringLiteral("Mineralwasser"), 69, {DepositLink{bottle, 1}});
        const Product roll = product(QStringLiteral("r"), QStringLiteral("Brötchen"), 39);
        const Product tea = product(QStringLiteral("t"), QStringLiteral("Früchtetee"), 199);
        const Product coffee = product(QStringLiteral("k"), QStringLiteral("Kaffee"), 549);
        const Product milk = product(QStringLiteral("m"), QStringLiteral("Milch"), 119);
        const Product crate =
            product(QStringLiteral("c"), QStringLiteral("Kiste Apfelschorle mit langem Namen"), 649,
                    {DepositLink{bottle, 12}});

        const QList<std::pair<const char*, std::function<void()>>> steps = {
            {"first line",
             [&] {
                 cart.scan(roll);
             }},
            {"a line with its deposit on top",
             [&] {
                 cart.scan(water);
             }},
            {"another on top",
             [&] {
                 cart.scan(tea);
             }},
            {"a merged scan",
             [&] {
                 cart.scan(water);
             }},
            {"an amount in the middle",
             [&] {
                 cart.updateAmount(cart.items().at(1).get(), 5);
             }},
            {"a line from the middle",
             [&] {
                 cart.remove(cart.items().at(1).get());
             }},
            {"the last line",
             [&] {
                 cart.remove(cart.items().last().get());
             }},
            {"enough lines to scroll",
             [&] {
                 cart.scan(crate, 2);
                 for (int i = 0; i < 5; ++i)
                     cart.scan(product(QStringLiteral("s") + QString::number(i),
                                       QStringLiteral("Sorte ") + QString::number(i), 100 + i));
             }},
            {"a line on top of a cart longer than the list",
             [&] {
                 cart.scan(tea);
             }},
            {"a line from the middle of it",
             [&] {
                 cart.remove(cart.items().at(3).get());
             }},
            {"an amount and a line at once",
             [&] {
                 cart.updateAmount(cart.items().at(1).get(), 7);
                 cart.scan(roll);
             }},
            {"an amount, then two lines before a paint",
             [&] {
                 cart.updateAmount(cart.items().at(3).get(), 4);
                 cart.scan(coffee);
                 cart.scan(milk);
             }},
            {"an amount, a line out and one in before a paint",
             [&] {
                 cart.updateAmount(cart.items().at(4).get(), 2);
                 cart.remove(cart.items().at(1).get());
                 cart.scan(tea);
                 cart.updateAmount(cart.items().at(3).get(), 3);
             }},
            {"scrolled to the end, a line on top",
             [&] {
                 view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
                 cart.scan(roll);
             }},
            {"scrolled, the last lines go",
             [&] {
                 cart.remove(cart.items().at(cart.items().size() - 2).get());
                 cart.remove(cart.items().at(cart.items().size() - 2).get());
             }},
            {"the cart emptied",
             [&] {
                 cart.clear();
             }},
        };
        for (const auto& [what, change] : steps) {
            change();
            QTRY_VERIFY2(shown() == painted(), what);
            QCOMPARE(model.rowCount(), cart.items().size());
        }
    }
};

QTEST_MAIN(TestCartView)
#include "tst_cart_view.moc"
