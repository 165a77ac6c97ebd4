// The weight and price dialog driven with keys, as the till opens it.
#include "support/test_window.h"

#include "common/types.h"
#include "till/weight_input_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/modal_host.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

Product article(ProductSpecialType kind, const char* label) {
    Product::Fields fields;
    fields.id = QStringLiteral("p1");
    fields.label = QString::fromUtf8(label);
    fields.priceGrossCents = kind == ProductSpecialType::pricedByWeight ? 299 : 100;
    fields.specialType = kind;
    fields.internalProductCode = QStringLiteral("400001");
    return Product(fields);
}

struct Outcome {
    bool done = false;
    std::optional<double> value;
};

QCoro::Task<void> openDialog(QWidget* context, QWidget* dialog, Outcome* out) {
    out->value =
        co_await ui::showDialog<double>(context, dialog, ui::DialogOptions{.barrierDismissible = false});
    out->done = true;
}

} // namespace

class TestWeightInputDialog final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fqtest::TestWindow> window;
    WeightInputDialog* dialog = nullptr;
    Outcome outcome;

    // Opens the dialog for an article of kind and waits until its field has the keyboard.
    void open(ProductSpecialType kind, const char* label) {
        outcome = {};
        window = std::make_unique<fqtest::TestWindow>(new QWidget);
        QVERIFY(window->showAndActivate());
        dialog = new WeightInputDialog(article(kind, label));
        openDialog(window->content(), dialog, &outcome);
        QCOMPARE(window->modalHost()->topDialog(), dialog);
        QTRY_VERIFY(dialog->input()->hasFocus());
    }

    // Types as the cashier does: into whatever has the keyboard.
    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }

private Q_SLOTS:
    void cleanup() {
        window.reset();
        dialog = nullptr;
    }

    void showsWhatIsAskedFor_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("unit");
        QTest::newRow("weight") << int(ProductSpecialType::pricedByWeight)
                                << QStringLiteral("Gewicht eingeben - Äpfel lose") << QStringLiteral("0,000")
                                << QStringLiteral("kg");
        QTest::newRow("price") << int(ProductSpecialType::pricedByAmount)
                               << QStringLiteral("Preis eingeben - Äpfel lose") << QStringLiteral("0,00")
                               << QStringLiteral("€");
    }

    void showsWhatIsAskedFor() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, hint);
        QFETCH(QString, unit);
        open(static_cast<ProductSpecialType::Value>(kind), "Äpfel lose");
        QCOMPARE(dialog->title(), title);
        QCOMPARE(dialog->input()->placeholderText(), hint);
        QCOMPARE(dialog->unitLabel()->text(), unit);
        QCOMPARE(dialog->input()->text(), QString());
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("Bestätigen"));
    }

    // What the filter lets through while typing, and what Enter returns.
    void typedValueIsReturned_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("value");
        const int weight = ProductSpecialType::pricedByWeight;
        const int price = ProductSpecialType::pricedByAmount;
        QTest::newRow("weight with comma") << weight << "1,25"
                                           << "1,25" << 1.25;
        QTest::newRow("weight with point") << weight << "1.5"
                                           << "1.5" << 1.5;
        QTest::newRow("fourth decimal refused") << weight << "1,2567"
                                                << "1,256" << 1.256;
        QTest::newRow("second separator refused") << weight << "1,2,5"
                                                  << "1,25" << 1.25;
        QTest::newRow("letters and sign refused") << weight << "-a0,5kg"
                                                  << "0,5" << 0.5;
        QTest::newRow("leading separator") << weight << ",75"
                                           << ",75" << 0.75;
        QTest::newRow("trailing separator") << weight << "2,"
                                            << "2," << 2.0;
        QTest::newRow("price") << price << "3,5"
                               << "3,5" << 3.5;
        QTest::newRow("third decimal refused") << price << "3,567"
                                               << "3,56" << 3.56;
        QTest::newRow("price with point") << price << "12.34"
                                          << "12.34" << 12.34;
    }

    void typedValueIsReturned() {
        QFETCH(int, kind);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(double, value);
        open(static_cast<ProductSpecialType::Value>(kind), "Äpfel lose");
        type(keys);
        QCOMPARE(dialog->input()->text(), shown);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        QVERIFY(outcome.value.has_value());
        QCOMPARE(*outcome.value, value);
        QCOMPARE(window->modalHost()->dialogCount(), 0);
    }

    // Nothing that is not above 0 is accepted, by Enter or by the button; the dialog stays as it is.
    void valuesNotAboveZeroKeepTheDialogOpen_data() {
        QTest::addColumn<QString>("keys");
        QTest::newRow("empty") << "";
        QTest::newRow("zero") << "0";
        QTest::newRow("zero with decimals") << "0,00";
        QTest::newRow("lone comma") << ",";
        QTest::newRow("lone point") << ".";
    }

    void valuesNotAboveZeroKeepTheDialogOpen() {
        QFETCH(QString, keys);
        open(ProductSpecialType::pricedByWeight, "Bananen");
        type(keys);
        QTest::keyClick(dialog->input(), Qt::Key_Return);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!outcome.done);
        QCOMPARE(window->modalHost()->topDialog(), dialog);
        // The cashier corrects the entry and goes on.
        dialog->input()->clear();
        type(QStringLiteral("0,5"));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<double>(0.5));
    }

    // A barcode scanned into the dialog by mistake, or an absurd entry, is refused with a message;
    // the entry stays selected so the next keys replace it.
    void implausibleValuesAreRefused_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("message");
        const int weight = int(ProductSpecialType::pricedByWeight);
        const int price = int(ProductSpecialType::pricedByAmount);
        QTest::newRow("EAN scanned into the weight") << weight << "4174990076188"
                                                     << "Unplausibles Gewicht: höchstens 999,999 kg";
        QTest::newRow("one gram above the limit") << weight << "1000"
                                                  << "Unplausibles Gewicht: höchstens 999,999 kg";
        QTest::newRow("EAN scanned into the price") << price << "4174990076188"
                                                    << "Unplausibler Preis: höchstens 9.999,99 €";
        QTest::newRow("one cent above the limit") << price << "10000"
                                                  << "Unplausibler Preis: höchstens 9.999,99 €";
    }

    void implausibleValuesAreRefused() {
        QFETCH(int, kind);
        QFETCH(QString, keys);
        QFETCH(QString, message);
        open(static_cast<ProductSpecialType::Value>(kind), "Bananen");
        type(keys);
        QTest::keyClick(dialog->input(), Qt::Key_Return);
        QCoreApplication::processEvents();
        QVERIFY(!outcome.done);
        QCOMPARE(window->modalHost()->topDialog(), dialog);
        QTRY_COMPARE(window->toasts()->text(), message);
        QCOMPARE(dialog->input()->selectedText(), keys);
        type(QStringLiteral("2"));
        QTest::keyClick(dialog->input(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<double>(2.0));
    }

    void valuesAtTheLimitAreAccepted_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<double>("value");
        QTest::newRow("weight") << int(ProductSpecialType::pricedByWeight) << "999,999" << 999.999;
        QTest::newRow("price") << int(ProductSpecialType::pricedByAmount) << "9999,99" << 9999.99;
    }

    void valuesAtTheLimitAreAccepted() {
        QFETCH(int, kind);
        QFETCH(QString, keys);
        QFETCH(double, value);
        open(static_cast<ProductSpecialType::Value>(kind), "Bananen");
        type(keys);
        QTest::keyClick(dialog->input(), Qt::Key_Return);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, std::optional<double>(value));
    }

    void cancelReturnsNoValue() {
        open(ProductSpecialType::pricedByAmount, "Spende Lagerkasse");
        type(QStringLiteral("5"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(outcome.done);
        QVERIFY(!outcome.value.has_value());
        QCOMPARE(window->modalHost()->dialogCount(), 0);
    }

    // Opened so that a click beside it does nothing: the typed weight is not lost by a stray click.
    void clickOutsideKeepsTheDialog() {
        open(ProductSpecialType::pricedByWeight, "Tomaten");
        type(QStringLiteral("0,4"));
        QTest::mouseClick(window->modalHost()->topBarrier(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(!outcome.done);
        QCOMPARE(dialog->input()->text(), QStringLiteral("0,4"));
    }
};

QTEST_MAIN(TestWeightInputDialog)
#include "tst_weight_input_dialog.moc"
