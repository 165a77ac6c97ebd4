#include "support/test_window.h"
#include "support/type_text.h"
#include "ui/alert_dialog.h"
#include "ui/dialogs.h"
#include "ui/window_services.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace {

struct Outcome {
    bool done = false;
    std::optional<int> value;
};

QCoro::Task<void> awaitPage(QWidget* context, QWidget* page, std::shared_ptr<Outcome> outcome) {
    outcome->value = co_await ui::pushPage<int>(context, page);
    outcome->done = true;
}

QWidget* pageWithField(QLineEdit** field) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    *field = new QLineEdit(page);
    layout->addWidget(*field);
    layout->addStretch();
    return page;
}

} // namespace

class TestNavigator final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageCoversTheScreenAndReturnsItsValue();
    void poppingALowerPageClosesThoseAbove();
    void dialogsOpenAbovePages();
};

void TestNavigator::pageCoversTheScreenAndReturnsItsValue() {
    QLineEdit* screenField = nullptr;
    fqtest::TestWindow window(pageWithField(&screenField));
    QVERIFY(window.showAndActivate());
    screenField->setFocus();
    fqtest::typeText(nullptr, QStringLiteral("Warenkorb"));

    QLineEdit* pageField = nullptr;
    QWidget* page = pageWithField(&pageField);
    auto outcome = std::make_shared<Outcome>();
    awaitPage(screenField, page, outcome);
    QVERIFY(page->isVisible());
    QVERIFY(!window.content()->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), pageField);
    QCOMPARE(page->geometry(), window.services()->rect());

    fqtest::typeText(nullptr, QStringLiteral("Größe"));
    QCOMPARE(pageField->text(), QStringLiteral("Größe"));
    QVERIFY(ui::popPage(pageField, 7));
    QTRY_VERIFY(outcome->done);
    QCOMPARE(outcome->value, std::optional<int>(7));
    QVERIFY(window.content()->isVisible());
    // The screen kept its state and gets the keyboard back.
    QCOMPARE(screenField->text(), QStringLiteral("Warenkorb"));
    QTRY_COMPARE(QApplication::focusWidget(), screenField);
}

void TestNavigator::poppingALowerPageClosesThoseAbove() {
    QLineEdit* screenField = nullptr;
    fqtest::TestWindow window(pageWithField(&screenField));
    QVERIFY(window.showAndActivate());
    QLineEdit* firstField = nullptr;
    QLineEdit* secondField = nullptr;
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    QWidget* firstPage = pageWithField(&firstField);
    awaitPage(screenField, firstPage, first);
    awaitPage(firstField, pageWithField(&secondField), second);
    QCOMPARE(window.navigator()->depth(), 2);
    QVERIFY(!firstPage->isVisible());

    QVERIFY(ui::popPage(firstPage, 1));
    QTRY_VERIFY(first->done && second->done);
    QCOMPARE(first->value, std::optional<int>(1));
    QVERIFY(!second->value);
    QCOMPARE(window.navigator()->depth(), 0);

    auto third = std::make_shared<Outcome>();
    awaitPage(screenField, pageWithField(&firstField), third);
    window.services()->closeAll();
    QTRY_VERIFY(third->done);
    QVERIFY(!third->value);
}

void TestNavigator::dialogsOpenAbovePages() {
    QLineEdit* screenField = nullptr;
    fqtest::TestWindow window(pageWithField(&screenField));
    QVERIFY(window.showAndActivate());
    QLineEdit* pageField = nullptr;
    auto outcome = std::make_shared<Outcome>();
    awaitPage(screenField, pageWithField(&pageField), outcome);
    auto* dialog = new ui::AlertDialog(QStringLiteral("Speichern?"));
    window.modalHost()->open(dialog);
    QVERIFY(window.modalHost()->isVisible());
    const QObjectList layers = window.services()->children();
    QVERIFY(layers.indexOf(window.modalHost()) > layers.indexOf(window.navigator()));
    QTRY_VERIFY(dialog->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == dialog);
}

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
