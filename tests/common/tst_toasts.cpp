/*
 * Checks the toast helpers end to end. Each test wraps a one-field screen in a TestWindow,
 * activates it, calls SnackBarHelpers::showError or showMessage with a widget inside that window,
 * and reads the result back from the window's ToastHost. That host is the shared state: its kind,
 * text, timer, geometry and the surface property of its bar all describe the toast shown last, so
 * a second call replaces the first instead of queueing behind it. The icon and bar are found by
 * type, not by object name.
 */
#include "common/toasts.h"
#include "support/test_window.h"
#include "support/type_text.h"
#include "ui/alert_dialog.h"
#include "ui/dialogs.h"
#include "ui/toast_host.h"
#include "ui/window_services.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

class TestToasts final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorToastIsRedWithIcon();
    void plainToastHasNoIcon();
    void newToastReplacesTheShownOne();
    void toastSitsAtTheBottomAndLeavesTheKeyboardAlone();
    void toastStaysAboveAnOpenDialog();
    void toastDisappearsAfterFourSeconds();
    void toastWithoutWindowIsIgnored();
};

namespace {

// Builds a parentless screen whose only input is a line edit, handed back through field; the
// trailing stretch holds the field at the top of the layout.
QWidget* screenWithField(QLineEdit** field) {
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    *field = new QLineEdit(screen);
    layout->addWidget(*field);
    layout->addStretch();
    return screen;
}

// Takes the first QLabel descendant whose class inherits ui::IconLabel. The tests dereference the
// result, so they expect the host to keep that label for every kind and only hide it for plain
// toasts.
QLabel* iconOf(ui::ToastHost* host) {
    for (QLabel* label : host->findChildren<QLabel*>()) {
        if (label->inherits("ui::IconLabel"))
            return label;
    }
    return nullptr;
}

// findChild searches recursively and returns the first QFrame, which the tests treat as the
// toast's bar carrying the surface property.
QWidget* barOf(ui::ToastHost* host) {
    return host->findChild<QFrame*>();
}

} // namespace

void TestToasts::errorToastIsRedWithIcon() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    // Counts toastShown emissions from here on, so one call must signal exactly one show.
    QSignalSpy shown(window.toasts(), &ui::ToastHost::toastShown);

    SnackBarHelpers::showError(field, QStringLiteral("Speichern fehlgeschlagen: Netzwerk weg"));
    QVERIFY(window.toasts()->isShowing());
    QCOMPARE(window.toasts()->kind(), ui::ToastKind::Error);
    QCOMPARE(window.toasts()->text(), QStringLiteral("Speichern fehlgeschlagen: Netzwerk weg"));
    QCOMPARE(barOf(window.toasts())->property("surface").toString(), QStringLiteral("errorToast"));
    // isVisibleTo checks visibility relative to the host, so the result does not depend on the
    // window manager mapping the top-level window.
    QVERIFY(iconOf(window.toasts())->isVisibleTo(window.toasts()));
    QCOMPARE(shown.count(), 1);
}

void TestToasts::plainToastHasNoIcon() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    SnackBarHelpers::showMessage(field, QStringLiteral("Warenkorb gespeichert"));
    QCOMPARE(window.toasts()->kind(), ui::ToastKind::Plain);
    QCOMPARE(barOf(window.toasts())->property("surface").toString(), QStringLiteral("toast"));
    QVERIFY(!iconOf(window.toasts())->isVisibleTo(window.toasts()));
}

void TestToasts::newToastReplacesTheShownOne() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    SnackBarHelpers::showError(field, QStringLiteral("erster"));
    // Shown without waiting, so the plain message must overwrite the error's kind and text at
    // once.
    SnackBarHelpers::showMessage(field, QStringLiteral("zweiter"));
    QCOMPARE(window.toasts()->text(), QStringLiteral("zweiter"));
    QCOMPARE(window.toasts()->kind(), ui::ToastKind::Plain);
    // The time starts again for the new message.
    QVERIFY(window.toasts()->remainingMs() > 3000);
}

void TestToasts::toastSitsAtTheBottomAndLeavesTheKeyboardAlone() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    field->setFocus();
    // Half a word is typed before the toast and the rest after it with no target widget; the two
    // halves meeting in the field shows the toast took neither focus nor keys.
    fqtest::typeText(field, QStringLiteral("Brö"));
    SnackBarHelpers::showError(field, QStringLiteral("Produkt nicht gefunden"));

    const QRect area = window.services()->rect();
    const QRect bar = window.toasts()->geometry();
    // The bar sits kMargin above the bottom of the services area, is no wider than kMaxWidth, and
    // is centred within one pixel to allow for odd widths.
    QCOMPARE(bar.bottom(), area.bottom() - ui::ToastHost::kMargin);
    QVERIFY(bar.width() <= ui::ToastHost::kMaxWidth);
    QVERIFY(qAbs(bar.center().x() - area.center().x()) <= 1);

    QCOMPARE(QApplication::focusWidget(), field);
    fqtest::typeText(nullptr, QStringLiteral("tchen"));
    QCOMPARE(field->text(), QStringLiteral("Brötchen"));
    QVERIFY(window.toasts()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestToasts::toastStaysAboveAnOpenDialog() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    auto* dialog = new ui::AlertDialog(QStringLiteral("Frage"));
    // The dialog is opened first, so the toast has to be placed above something already stacked in
    // the services area.
    window.modalHost()->open(dialog);
    SnackBarHelpers::showError(dialog, QStringLiteral("Fehler im Dialog"));
    const QObjectList children = window.services()->children();
    // Sibling widgets are listed in stacking order, so the host being last means it is drawn above
    // the dialog.
    QCOMPARE(children.last(), window.toasts());
}

void TestToasts::toastDisappearsAfterFourSeconds() {
    QLineEdit* field = nullptr;
    fqtest::TestWindow window(screenWithField(&field));
    QVERIFY(window.showAndActivate());
    SnackBarHelpers::showMessage(field, QStringLiteral("Gespeichert"));
    QCOMPARE(window.toasts()->durationMs(), 4000);
    QVERIFY(window.toasts()->remainingMs() > 3000);
    // Waits up to 6 s for the 4000 ms timer to leave slack on a busy machine; once hidden, the
    // host also clears its text.
    QTRY_VERIFY_WITH_TIMEOUT(!window.toasts()->isShowing(), 6000);
    QCOMPARE(window.toasts()->text(), QString());
}

void TestToasts::toastWithoutWindowIsIgnored() {
    QWidget loose;
    // With no toast window, the helper must log this warning and show nothing; QTest fails the
    // test if the expected message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "toast without a window: Fehler");
    SnackBarHelpers::showError(&loose, QStringLiteral("Fehler"));
}

QTEST_MAIN(TestToasts)
#include "tst_toasts.moc"
