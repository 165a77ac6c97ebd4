#include "support/test_window.h"
#include "support/type_text.h"
#include "ui/alert_dialog.h"
#include "ui/button.h"
#include "ui/dialogs.h"
#include "ui/icons.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace {

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    bool wrongType = false; // the dialog closed with a value of another type
};

// Awaits a dialog the way a screen does and records what came back.
template <typename T>
QCoro::Task<void> awaitDialog(QWidget* context, QWidget* dialog, ui::DialogOptions options,
                              std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value = co_await ui::showDialog<T>(context, dialog, options);
    } catch (const ui::ResultTypeError&) {
        outcome->wrongType = true;
    }
    outcome->done = true;
}

// The screen below the dialogs: a focused field, as the till's scanner input is.
struct Screen {
    QWidget* widget = new QWidget;
    QLineEdit* field = new QLineEdit(widget);
    QShortcut* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+P")), widget);
    int shortcutCount = 0;

    Screen() {
        auto* layout = new QVBoxLayout(widget);
        layout->addWidget(field);
        layout->addStretch();
        QObject::connect(shortcut, &QShortcut::activated, widget, [this] { ++shortcutCount; });
    }
};

// A dialog with two fields and a button that closes it with the first field's text.
class EntryDialog final : public ui::AlertDialog {
public:
    EntryDialog()
        : ui::AlertDialog(QStringLiteral("Menge eingeben")) {
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(first);
        layout->addWidget(second);
        first->setParent(content);
        second->setParent(content);
        setContent(content);
        ok = addActionButton(QStringLiteral("OK"), ui::ButtonVariant::Filled);
        QObject::connect(ok, &QPushButton::clicked, this, [this] { ui::closeDialog(this, first->text()); });
        first->setObjectName(QStringLiteral("first"));
        second->setObjectName(QStringLiteral("second"));
    }
    QLineEdit* first = new QLineEdit;
    QLineEdit* second = new QLineEdit;
    ui::Button* ok = nullptr;
};

// Keys through the window, the way the keyboard delivers them (shortcuts included).
void typeIntoWindow(QWindow* window, const QString& text) {
    for (const QChar ch : text)
        QTest::keyClick(window, ch.toLatin1());
}

} // namespace

class TestModalHost final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void barrierClickClosesOnlyDismissibleDialogs_data();
    void barrierClickClosesOnlyDismissibleDialogs();
    void dialogClosesWithItsValue();
    void keysReachTheDialogNotTheScreenBelow();
    void focusTakenBelowReturnsToTheDialog();
    void tabStaysInsideTheDialog();
    void stackedDialogs();
    void closeAllAndWindowCloseGiveNoResult();
    void dialogIsCentredAndBounded();
    void statePagesShowOneAtATime();
};

void TestModalHost::barrierClickClosesOnlyDismissibleDialogs_data() {
    QTest::addColumn<bool>("dismissible");
    QTest::newRow("dismissible") << true;
    QTest::newRow("not dismissible") << false;
}

void TestModalHost::barrierClickClosesOnlyDismissibleDialogs() {
    QFETCH(bool, dismissible);
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    screen.field->setFocus();

    auto outcome = std::make_shared<Outcome<bool>>();
    auto* dialog = new ui::AlertDialog(QStringLiteral("Wirklich?"));
    awaitDialog<bool>(screen.widget, dialog, {.barrierDismissible = dismissible}, outcome);
    QCOMPARE(window.modalHost()->dialogCount(), 1);

    // A click beside the dialog lands on the barrier.
    QWidget* barrier = window.modalHost()->topBarrier();
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    if (dismissible) {
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value.has_value());
        QCOMPARE(window.modalHost()->dialogCount(), 0);
        QTRY_COMPARE(QApplication::focusWidget(), screen.field);
    } else {
        QCoreApplication::processEvents();
        QVERIFY(!outcome->done);
        QCOMPARE(window.modalHost()->topDialog(), dialog);
        ui::closeDialog(dialog, true);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value, std::optional<bool>(true));
    }
}

void TestModalHost::dialogClosesWithItsValue() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());

    auto text = std::make_shared<Outcome<QString>>();
    auto* dialog = new EntryDialog;
    awaitDialog<QString>(screen.widget, dialog, {.barrierDismissible = false}, text);
    QTRY_COMPARE(QApplication::focusWidget(), dialog->first);
    fqtest::typeText(nullptr, QStringLiteral("3,5 kg Äpfel"));
    QTest::mouseClick(dialog->ok, Qt::LeftButton);
    QTRY_VERIFY(text->done);
    QCOMPARE(text->value, std::optional<QString>(QStringLiteral("3,5 kg Äpfel")));

    // A value of another type than awaited is a programming error: loud, and no dismissal.
    auto number = std::make_shared<Outcome<int>>();
    auto* other = new ui::AlertDialog(QStringLiteral("Zahl"));
    awaitDialog<int>(screen.widget, other, {}, number);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("closed with a value of type")));
    ui::closeDialog(other, QStringLiteral("keine Zahl"));
    QTRY_VERIFY(number->done);
    QVERIFY(number->wrongType);
    QVERIFY(!number->value.has_value());

    // Closed without a value is still none.
    auto none = std::make_shared<Outcome<int>>();
    auto* empty = new ui::AlertDialog(QStringLiteral("Zahl"));
    awaitDialog<int>(screen.widget, empty, {}, none);
    ui::dismissDialog(empty);
    QTRY_VERIFY(none->done);
    QVERIFY(!none->wrongType);
    QVERIFY(!none->value.has_value());
}

void TestModalHost::keysReachTheDialogNotTheScreenBelow() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    screen.field->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(screen.shortcutCount, 1);

    auto* dialog = new EntryDialog;
    auto outcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(screen.widget, dialog, {.barrierDismissible = false}, outcome);

    // Keyboard input (a scanner typing a code) goes into the dialog.
    typeIntoWindow(window.windowHandle(), QStringLiteral("4006381333931"));
    QCOMPARE(dialog->first->text(), QStringLiteral("4006381333931"));
    QCOMPARE(screen.field->text(), QString());

    // Even keys aimed straight at the field below end up in the dialog.
    QTest::keyClicks(screen.field, QStringLiteral("77"));
    QCOMPARE(screen.field->text(), QString());
    QCOMPARE(dialog->first->text(), QStringLiteral("400638133393177"));

    // The screen's shortcuts are silent while the dialog is open.
    QTest::keyClick(window.windowHandle(), Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(screen.shortcutCount, 1);

    // Escape does not close a dialog that may not be dismissed.
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    QCOMPARE(window.modalHost()->dialogCount(), 1);

    ui::dismissDialog(dialog);
    QTRY_VERIFY(outcome->done);
    typeIntoWindow(window.windowHandle(), QStringLiteral("12"));
    QCOMPARE(screen.field->text(), QStringLiteral("12"));
}

void TestModalHost::focusTakenBelowReturnsToTheDialog() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    auto* dialog = new EntryDialog;
    auto outcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(screen.widget, dialog, {}, outcome);
    QTRY_COMPARE(QApplication::focusWidget(), dialog->first);

    // A late step of the screen below grabs the focus for its field.
    screen.field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), dialog->first);
    typeIntoWindow(window.windowHandle(), QStringLiteral("5"));
    QCOMPARE(dialog->first->text(), QStringLiteral("5"));
    QCOMPARE(screen.field->text(), QString());
}

void TestModalHost::tabStaysInsideTheDialog() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    auto* dialog = new EntryDialog;
    auto outcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(screen.widget, dialog, {}, outcome);
    QTRY_COMPARE(QApplication::focusWidget(), dialog->first);

    const QList<QWidget*> forward = {dialog->second, dialog->ok, dialog->first, dialog->second};
    for (QWidget* expected : forward) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), dialog->first);
    QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), dialog->ok);

    // Enter on the focused button presses it.
    fqtest::typeText(dialog->first, QStringLiteral("x"));
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY(outcome->done);
    QCOMPARE(outcome->value, std::optional<QString>(QStringLiteral("x")));
}

void TestModalHost::stackedDialogs() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    auto* lower = new EntryDialog;
    auto lowerOutcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(screen.widget, lower, {.barrierDismissible = true}, lowerOutcome);
    QTRY_COMPARE(QApplication::focusWidget(), lower->first);

    auto* upper = new EntryDialog;
    auto upperOutcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(lower, upper, {.barrierDismissible = true}, upperOutcome);
    QTRY_COMPARE(QApplication::focusWidget(), upper->first);
    QTest::keyClicks(lower->first, QStringLiteral("9"));
    QCOMPARE(upper->first->text(), QStringLiteral("9"));
    QCOMPARE(lower->first->text(), QString());

    // The barrier click closes the top dialog only; the focus goes back to the one below.
    QTest::mouseClick(window.modalHost()->topBarrier(), Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(upperOutcome->done);
    QVERIFY(!lowerOutcome->done);
    QCOMPARE(window.modalHost()->topDialog(), lower);
    QTRY_COMPARE(QApplication::focusWidget(), lower->first);
}

void TestModalHost::closeAllAndWindowCloseGiveNoResult() {
    auto first = std::make_shared<Outcome<bool>>();
    auto second = std::make_shared<Outcome<bool>>();
    {
        Screen screen;
        fqtest::TestWindow window(screen.widget);
        QVERIFY(window.showAndActivate());
        awaitDialog<bool>(screen.widget, new ui::AlertDialog(QStringLiteral("A")), {}, first);
        window.modalHost()->closeAll();
        QTRY_VERIFY(first->done);
        QVERIFY(!first->value);
        awaitDialog<bool>(screen.widget, new ui::AlertDialog(QStringLiteral("B")),
                          {.barrierDismissible = false}, second);
    }
    // The window went away with the dialog open: the opener still gets its (empty) answer.
    QTRY_VERIFY(second->done);
    QVERIFY(!second->value);
}

void TestModalHost::dialogIsCentredAndBounded() {
    Screen screen;
    fqtest::TestWindow window(screen.widget, QSize(800, 600));
    QVERIFY(window.showAndActivate());
    auto* dialog = new EntryDialog;
    auto outcome = std::make_shared<Outcome<QString>>();
    awaitDialog<QString>(screen.widget, dialog, {}, outcome);
    const QRect area = window.modalHost()->rect();
    QVERIFY(qAbs(dialog->geometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(dialog->geometry().center().y() - area.center().y()) <= 1);
    QVERIFY(dialog->width() >= ui::AlertDialog::kMinWidth);
    QVERIFY(dialog->width() <= ui::AlertDialog::kMaxWidth);

    window.resize(300, 600);
    QTRY_VERIFY(dialog->width() <= window.modalHost()->width() - 48);
}

void TestModalHost::statePagesShowOneAtATime() {
    Screen screen;
    fqtest::TestWindow window(screen.widget);
    QVERIFY(window.showAndActivate());
    auto* dialog = new ui::AlertDialog(QStringLiteral("Bezahlen"));
    auto* small = new QLabel(QStringLiteral("Bitte warten"));
    auto* tall = new QWidget;
    tall->setFixedHeight(300);
    auto* text = new QLabel(QStringLiteral("Fehlgeschlagen"));
    QCOMPARE(dialog->addPage(small), 0);
    QCOMPARE(dialog->addPage(tall), 1);
    QCOMPARE(dialog->addPage(ui::AlertDialog::iconLine(ui::icons::error, 32, Qt::red, text)), 2);
    QCOMPARE(dialog->pageCount(), 3);
    dialog->showPage(0);
    auto outcome = std::make_shared<Outcome<bool>>();
    awaitDialog<bool>(screen.widget, dialog, {}, outcome);
    QTRY_VERIFY(small->isVisible());
    QVERIFY(!tall->isVisible());
    const int shortHeight = dialog->sizeHint().height();

    // The dialog is as tall as the page it shows.
    dialog->showPage(1);
    QCOMPARE(dialog->currentPage(), 1);
    QVERIFY(tall->isVisible());
    QVERIFY(!small->isVisible());
    QVERIFY(dialog->sizeHint().height() >= shortHeight + 250);

    // The icon line keeps the text plain and wrapped, beside its icon.
    dialog->showPage(2);
    dialog->setTitle(QStringLiteral("Fehler"));
    QCOMPARE(dialog->title(), QStringLiteral("Fehler"));
    QTRY_VERIFY(text->isVisible());
    QVERIFY(!tall->isVisible());
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QVERIFY(text->wordWrap());
    const auto* icon = text->parentWidget()->findChild<ui::IconLabel*>();
    QVERIFY(icon);
    QVERIFY(icon->geometry().right() < text->geometry().left());
    ui::dismissDialog(dialog);
    QTRY_VERIFY(outcome->done);
}

QTEST_MAIN(TestModalHost)
#include "tst_modal_host.moc"
