#include "support/test_window.h"
#include "ui/alert_dialog.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

class TestTheme final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textScaleFollowsTheWindowWidth_data();
    void textScaleFollowsTheWindowWidth();
    void iconFontHasTheGlyphsTheShellUses();
    void iconsDrawSomething();
};

void TestTheme::textScaleFollowsTheWindowWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("scale");
    QTest::newRow("800") << 800 << 1.0;
    QTest::newRow("899") << 899 << 1.0;
    QTest::newRow("900") << 900 << 1.25;
    QTest::newRow("1280") << 1280 << 1.25;
}

void TestTheme::textScaleFollowsTheWindowWidth() {
    QFETCH(int, width);
    QFETCH(double, scale);
    auto* screen = new QWidget;
    auto* title = new QLabel(QStringLiteral("Kasse"), screen);
    ui::Theme::setTextStyle(title, ui::TextStyle::Title);
    auto* body = new QLabel(QStringLiteral("Summe"), screen);
    auto* layout = new QVBoxLayout(screen);
    layout->addWidget(title);
    layout->addWidget(body);
    // Start on the other side of the breakpoint so the crossing is what is tested.
    fqtest::TestWindow window(screen, QSize(scale > 1.0 ? 640 : 1200, 700));
    QVERIFY(window.showAndActivate());
    auto* dialog = new ui::AlertDialog(QStringLiteral("Wirklich ausloggen?"));
    window.modalHost()->open(dialog);
    window.resize(width, 700);

    QTRY_COMPARE(ui::Theme::textScale(), scale);
    QCOMPARE(QApplication::font().pixelSize(), qRound(ui::Theme::kBodyPixelSize * scale));
    QTRY_COMPARE(body->font().pixelSize(), qRound(14 * scale));
    QTRY_COMPARE(title->font().pixelSize(), qRound(22 * scale));
    // Dialogs inside the window scale with it.
    auto* dialogTitle = dialog->findChild<QLabel*>();
    QVERIFY(dialogTitle);
    QTRY_COMPARE(dialogTitle->font().pixelSize(), qRound(24 * scale));
}

void TestTheme::iconFontHasTheGlyphsTheShellUses() {
    QVERIFY2(ui::icons::loadFont(), "fonts-material-design-icons-iconfont is missing");
    const QFontMetrics metrics(ui::icons::font(24));
    for (char16_t codepoint :
         {ui::icons::pointOfSale, ui::icons::receipt, ui::icons::inventory, ui::icons::logout,
          ui::icons::visibility, ui::icons::visibilityOff, ui::icons::error, ui::icons::menu}) {
        QVERIFY2(metrics.inFont(QChar(codepoint)), qPrintable(QString::number(codepoint, 16)));
    }
}

void TestTheme::iconsDrawSomething() {
    const QImage image = ui::icons::icon(ui::icons::pointOfSale, Qt::black).pixmap(QSize(48, 48)).toImage();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    QVERIFY2(inked > 100, qPrintable(QString::number(inked)));
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
