#include "support/hint_fits.h"
#include "support/test_window.h"
#include "ui/alert_dialog.h"
#include "ui/button.h"
#include "ui/icons.h"
#include "ui/modal_host.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

class TestAlertDialog final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void iconSitsInTheTitleRow_data();
    void iconSitsInTheTitleRow();
    void fieldsShowTheirWholeHint_data();
    void fieldsShowTheirWholeHint();
};

namespace {

void addWidths() {
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("1280x800") << QSize(1280, 800);
    QTest::newRow("800x600") << QSize(800, 600);
}

} // namespace

void TestAlertDialog::iconSitsInTheTitleRow_data() {
    addWidths();
}

void TestAlertDialog::iconSitsInTheTitleRow() {
    QFETCH(QSize, windowSize);
    fqtest::TestWindow window(new QWidget, windowSize);
    QVERIFY(window.showAndActivate());
    auto* dialog = new ui::AlertDialog(QStringLiteral("Einkauf wirklich abbrechen?"));
    dialog->setIcon(ui::icons::warning, QColor(ui::colors::error));
    auto* text = new QLabel(QStringLiteral("Das Laden eines Warenkorbs verwirft den aktuellen Warenkorb"));
    text->setWordWrap(true);
    dialog->setContent(text);
    dialog->addActionButton(QStringLiteral("Nein"));
    window.modalHost()->open(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QTRY_VERIFY(text->isVisible());

    ui::IconLabel* icon = dialog->icon();
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->codepoint(), ui::icons::warning);
    const QRect iconBox = icon->geometry();
    const QRect titleBox = dialog->titleLabel()->geometry();
    // Beside the title, at the start of its row, centred on it; the content follows below both.
    QVERIFY2(iconBox.right() < titleBox.left(),
             qPrintable(QStringLiteral("%1 / %2").arg(iconBox.right()).arg(titleBox.left())));
    QVERIFY(qAbs(iconBox.center().y() - titleBox.center().y()) <= 1);
    QVERIFY(text->geometry().top() > qMax(iconBox.bottom(), titleBox.bottom()));
    QCOMPARE(text->geometry().left(), iconBox.left());

    // A second call changes the icon in place.
    dialog->setIcon(ui::icons::save, QColor(ui::colors::primary));
    QCOMPARE(dialog->icon(), icon);
    QCOMPARE(icon->codepoint(), ui::icons::save);
}

void TestAlertDialog::fieldsShowTheirWholeHint_data() {
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<QString>("hint");
    for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
        const QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
        QTest::newRow((name + " short").constData()) << size << QStringLiteral("Bspw. Kasse 1");
        QTest::newRow((name + " long").constData())
            << size << QStringLiteral("Wird auf dem Terminal angezeigt, wenn im Pairing Mode");
    }
}

void TestAlertDialog::fieldsShowTheirWholeHint() {
    QFETCH(QSize, windowSize);
    QFETCH(QString, hint);
    fqtest::TestWindow window(new QWidget, windowSize);
    QVERIFY(window.showAndActivate());
    auto* dialog = new ui::AlertDialog(QStringLiteral("Sumup Terminal pairen"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new ui::TextField(QStringLiteral("Pairing Code vom Sumup Terminal"), content);
    field->edit()->setPlaceholderText(hint);
    layout->addWidget(field);
    // A bare line edit in a margin, as the save dialog has it.
    auto* bare = new QLineEdit(content);
    bare->setPlaceholderText(hint);
    layout->addWidget(bare);
    layout->setContentsMargins(16, 16, 16, 16);
    dialog->setContent(content);
    dialog->addActionButton(QStringLiteral("Abbrechen"));
    window.modalHost()->open(dialog);
    QTRY_VERIFY(bare->isVisible());

    QTRY_VERIFY2(fqtest::hintShownWhole(field->edit()), qPrintable(QStringLiteral("room %1 of %2")
                                                                       .arg(fqtest::hintRoom(field->edit()))
                                                                       .arg(field->edit()->width())));
    QVERIFY(fqtest::hintShownWhole(bare));
    QVERIFY(dialog->geometry().right() < window.width());
}

QTEST_MAIN(TestAlertDialog)
#include "tst_alert_dialog.moc"
