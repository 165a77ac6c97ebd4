// The back office's "Abschluss" screen driven with clicks against a real backend with the demo data: a
// sale is booked, a daily closing made after its confirmation, the closing listed with its totals and
// opened, its Z-Bon printed, and the tax-audit export written into the chosen file; an export of a
// range without closings is refused in German and writes nothing.

#include "closing/closing_confirm_dialog.h"
#include "closing/closing_details_view.h"
#include "closing/closing_list_model.h"
#include "closing/closing_screen.h"
#include "common/api.h"
#include "common/money.h"
#include "payments/tss_service.h"
#include "platform/print_service.h"
#include "products/api_test_util.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "till/cart.h"
#include "ui/button.h"
#include "ui/modal_host.h"
#include "ui/toast_host.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using fqtest::runTask;

namespace {

const QString kMilkEan = QStringLiteral("4324217775459"); // Vollmilch, 1,15 €, 7 %
const QString kPayingCard = QStringLiteral("ZYN1972559");

// Sells one piece at the till, paid from a payment card.
bool sell(const QString& ean) {
    auto product = runTask(api::lookupProductByBarcode(ean));
    if (!product.value || !*product.value)
        return false;
    Cart cart;
    cart.scan(**product.value);
    const auto tss = runTask(TssService::startSession());
    if (!tss.value)
        return false;
    const auto outcome = runTask(api::processPaymentWithPaymentCard(
        *cart.cartJson(), kPayingCard, api::expectedGrossTotalText(cart.totalCents()), *tss.value));
    return outcome.value.has_value();
}

} // namespace

class TestClosingScreen final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend backend;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    platform::RecordingPrintService printer;
    QTemporaryDir files;
    QString chosenFile;
    QString suggested;
    ClosingScreen* screen = nullptr;

    void openScreen() {
        ClosingScreen::Config config;
        config.printService = &printer;
        config.chooseSaveFile = [this](QWidget*, const QString& name, const QString&) {
            suggested = name;
            return chosenFile;
        };
        screen = new ClosingScreen(std::move(config));
        QSignalSpy shown(screen, &ClosingScreen::closingsShown);
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
        QVERIFY(shown.count() > 0 || shown.wait(20000));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoAdmin.email, fqtest::kDemoAdmin.password));
        QVERIFY(files.isValid());
    }

    void cleanup() {
        window.reset();
        screen = nullptr;
    }

    void cleanupTestCase() { session.reset(); }

    void closeADayPrintItAndExportIt() {
        QVERIFY(sell(kMilkEan));
        QVERIFY(sell(kMilkEan));
        openScreen();
        QCOMPARE(screen->model()->rowCount(), 0);

        // The confirmation names what the closing covers.
        QTest::mouseClick(screen->createButton(), Qt::LeftButton);
        QVERIFY(screen->isBusy());
        QVERIFY(!screen->createButton()->isEnabled());
        ClosingConfirmDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = qobject_cast<ClosingConfirmDialog*>(window->modalHost()->topDialog())) != nullptr,
            20000);
        const QString summary = dialog->summaryLabel()->text();
        QVERIFY2(summary.contains(QStringLiteral("2 Belege, Umsatz ") + money::currencyText(230)),
                 qPrintable(summary));
        QVERIFY(summary.contains(QStringLiteral("Zeitraum: Beginn der Aufzeichnung bis ")));

        QSignalSpy created(screen, &ClosingScreen::closingCreated);
        QSignalSpy details(screen, &ClosingScreen::detailsShown);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(created.wait(20000));
        QCOMPARE(created.first().first().toLongLong(), 1);
        QVERIFY(details.count() > 0 || details.wait(20000));

        // Listed with its totals, its details open.
        QCOMPARE(screen->model()->rowCount(), 1);
        const QString row = screen->model()->index(0).data().toString();
        QVERIFY2(row.startsWith(QStringLiteral("Nr. 1 · ")) &&
                     row.endsWith(QStringLiteral("2 Belege · ") + money::currencyText(230)),
                 qPrintable(row));
        ClosingDetailsView* view = screen->detailsView();
        QVERIFY(view);
        // net per receipt: 1,15 € at 7 % is 1,07 € net twice
        QCOMPARE(view->vatRows(), QStringList{QStringLiteral("7 % | %1 | %2 | %3")
                                                  .arg(money::currencyText(214), money::currencyText(16),
                                                       money::currencyText(230))});
        QCOMPARE(view->paymentRows().size(), 3);
        QCOMPARE(view->paymentRows().first(),
                 QStringLiteral("Gruppenguthaben | 2 | %1").arg(money::currencyText(230)));
        QVERIFY(view->chartView()->chart());
        QCOMPARE(view->chartView()->chart()->title(), QStringLiteral("Umsatz je Stunde"));
        auto* bars = qobject_cast<QBarSeries*>(view->chartView()->chart()->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->barSets().first()->sum(), 2.30); // the two sales, in euros

        // The Z-Bon goes to the print service as a PDF.
        QTest::mouseClick(view->printButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(printer.jobCount(), qsizetype(1), 20000);
        QCOMPARE(printer.jobs().first().jobName, QStringLiteral("Z-Bon 1"));
        QVERIFY(printer.jobs().first().pdf.startsWith("%PDF"));

        // The export of today into the chosen file, with the progress bar while it runs.
        chosenFile = files.filePath(QStringLiteral("export.zip"));
        QTRY_VERIFY(!screen->isBusy());
        QSignalSpy written(screen, &ClosingScreen::exportWritten);
        QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
        QVERIFY(screen->isBusy());
        QVERIFY(screen->progressBar()->isVisible());
        QVERIFY(written.wait(20000));
        QVERIFY(!screen->progressBar()->isVisible());
        QCOMPARE(written.first().first().toString(), chosenFile);
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(suggested, QStringLiteral("DSFinV-K %1 bis %1.zip").arg(today));
        QFile zip(chosenFile);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const QByteArray bytes = zip.readAll();
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        QVERIFY(bytes.contains("index.xml"));
        QVERIFY(bytes.contains("cashpointclosing.csv"));
    }

    // A service login closes days but does not export: the route is for admins.
    void serviceSeesNoExport() {
        ClosingScreen::Config config;
        config.canExport = false;
        screen = new ClosingScreen(std::move(config));
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
        QVERIFY(screen->createButton()->isVisible());
        QVERIFY(!screen->exportButton()->isVisible());
        QVERIFY(!screen->exportFrom()->isVisible());
    }

    void exportWithoutClosingsIsRefused() {
        openScreen();
        chosenFile = files.filePath(QStringLiteral("none.zip"));
        const QDate before = QDate::currentDate().addDays(-30);
        screen->exportFrom()->setDate(before);
        screen->exportTo()->setDate(before);
        QTest::mouseClick(screen->exportButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->toasts()->isShowing(), 20000);
        QCOMPARE(window->toasts()->text(),
                 QStringLiteral(
                     "DSFinV-K-Export fehlgeschlagen: Im Zeitraum %1 bis %1 gibt es keinen Tagesabschluss.")
                     .arg(before.toString(QStringLiteral("dd.MM.yyyy"))));
        QVERIFY(!QFile::exists(chosenFile));
        QTRY_VERIFY(!screen->isBusy());
        QVERIFY(!screen->progressBar()->isVisible());
    }

    // An aborted sale is a receipt of the closing too: the confirmation counts it in and names it, and
    // the closing made then has the count the confirmation named.
    void confirmationCountsAbortedSales() {
        QVERIFY(sell(kMilkEan));
        const auto aborted = runTask(TssService::startSession());
        QVERIFY(aborted.value);
        QVERIFY(!runTask(TssService::abortSession(*aborted.value)).error);
        openScreen();
        const int closings = screen->model()->rowCount();
        QVERIFY(closings > 0);

        QTest::mouseClick(screen->createButton(), Qt::LeftButton);
        ClosingConfirmDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = qobject_cast<ClosingConfirmDialog*>(window->modalHost()->topDialog())) != nullptr,
            20000);
        const QString summary = dialog->summaryLabel()->text();
        QVERIFY2(
            summary.contains(QStringLiteral("2 Belege (1 abgebrochen), Umsatz ") + money::currencyText(115)),
            qPrintable(summary));
        QVERIFY(!summary.contains(QStringLiteral("Beginn der Aufzeichnung")));

        QSignalSpy created(screen, &ClosingScreen::closingCreated);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(created.wait(20000));
        QTRY_COMPARE(screen->model()->rowCount(), closings + 1);
        const QString row = screen->model()->index(0).data().toString();
        QVERIFY2(row.endsWith(QStringLiteral("2 Belege · ") + money::currencyText(115)), qPrintable(row));
    }
};

QTEST_MAIN(TestClosingScreen)
#include "tst_closing_screen.moc"
