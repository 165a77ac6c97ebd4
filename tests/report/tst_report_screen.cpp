// The back office's "Auswertung" screen against a real backend with the demo data and two sales: the
// figures shown are the report routes' own, the products sort by their values, a table saved as CSV
// reads back as written, and a refused range is shown in German.
#include "common/api.h"
#include "common/money.h"
#include "payments/tss_service.h"
#include "pocketbase/pocketbase.h"
#include "products/api_test_util.h"
#include "report/report_screen.h"
#include "support/test_backend.h"
#include "support/test_window.h"
#include "till/cart.h"
#include "ui/button.h"

#include <QAbstractItemModel>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using fqtest::runTask;
using pocketbase::Json;

namespace {

const QString kMilkEan = QStringLiteral("4324217775459"); // Vollmilch, 1,15 €, 7 %
const QString kPayingCard = QStringLiteral("ZYN1972559");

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

Json route(const char* name, const QDate& from, const QDate& to) {
    pocketbase::SendOptions options;
    options.query = {{QStringLiteral("from"), from.toString(Qt::ISODate)},
                     {QStringLiteral("to"), to.toString(Qt::ISODate)}};
    return runTask(api::backend().send(QStringLiteral("/api/fennaquist/reports/") + QLatin1String(name),
                                       std::move(options)))
        .value.value_or(Json());
}

QString cell(QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

} // namespace

class TestReportScreen final : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend backend;
    std::unique_ptr<fqtest::GlobalClient> session;
    std::unique_ptr<fqtest::TestWindow> window;
    QTemporaryDir files;
    QString chosenFile;
    QString suggested;
    ReportScreen* screen = nullptr;

    void openScreen() {
        ReportScreen::Config config;
        config.chooseSaveFile = [this](QWidget*, const QString& name, const QString&) {
            suggested = name;
            return chosenFile;
        };
        config.chooseFolder = [this](QWidget*) {
            return files.filePath(QStringLiteral("abrechnungen"));
        };
        screen = new ReportScreen(std::move(config));
        QVERIFY(screen->isBusy());
        QVERIFY(!screen->showButton()->isEnabled());
        QSignalSpy shown(screen, &ReportScreen::reportShown);
        window = std::make_unique<fqtest::TestWindow>(screen);
        QVERIFY(window->showAndActivate());
        QVERIFY2(shown.count() > 0 || shown.wait(20000), qPrintable(screen->errorLabel()->text()));
        QVERIFY(!screen->isBusy());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(backend.start(), qPrintable(backend.errorString()));
        session = std::make_unique<fqtest::GlobalClient>(backend.url());
        QVERIFY(session->login(fqtest::kDemoAdmin.email, fqtest::kDemoAdmin.password));
        QVERIFY(files.isValid());
        QVERIFY(sell(kMilkEan));
        QVERIFY(sell(kMilkEan));
    }

    void cleanup() {
        window.reset();
        screen = nullptr;
    }

    void cleanupTestCase() { session.reset(); }

    void showsTheRoutesFigures() {
        openScreen();
        const QDate today = QDate::currentDate();
        QCOMPARE(screen->fromEdit()->date(), today.addDays(-6));
        QCOMPARE(screen->toEdit()->date(), today);
        const QList<QTableView*> views = screen->tableViews();
        QCOMPARE(views.size(), 5);

        // Every day of the span, each with the route's figures.
        const Json days = route("days", today.addDays(-6), today);
        QCOMPARE(views.at(0)->model()->rowCount(), 7);
        QCOMPARE(qsizetype(days["items"].size()), qsizetype(7));
        for (int r = 0; r < 7; ++r) {
            const Json& day = days["items"][size_t(r)];
            QCOMPARE(cell(views.at(0), r, 0),
                     QDate::fromString(QString::fromStdString(day["date"].get<std::string>()), Qt::ISODate)
                         .toString(QStringLiteral("dd.MM.yyyy")));
            QCOMPARE(cell(views.at(0), r, 1), QString::number(day["receipt_count"].get<qint64>()));
            QCOMPARE(cell(views.at(0), r, 2), money::currencyText(day["gross_cents"].get<qint64>()));
            QCOMPARE(cell(views.at(0), r, 4), money::currencyText(day["vat_cents"].get<qint64>()));
        }
        QCOMPARE(cell(views.at(0), 6, 2), money::currencyText(230));
        auto* chart = screen->chartView()->chart();
        QVERIFY(chart);
        QCOMPARE(chart->title(), QStringLiteral("Umsatz pro Tag"));
        // A bar per day in euros under its date, the axis up to a round figure above the highest.
        auto* bars = qobject_cast<QBarSeries*>(chart->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->barSets().size(), 1);
        QCOMPARE(bars->barSets().first()->count(), 7);
        QCOMPARE(bars->barSets().first()->at(6), 2.30);
        auto* dates = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
        QVERIFY(dates);
        QCOMPARE(dates->categories().last(), today.toString(QStringLiteral("dd.MM.")));
        auto* euros = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
        QVERIFY(euros);
        QCOMPARE(euros->min(), 0.0);
        QVERIFY(euros->max() >= 2.30 * 1.1);
        // The charts print the labels through Latin-1: a euro sign there would show as "?".
        QCOMPARE(QString::fromLatin1(euros->labelFormat().toLatin1()), euros->labelFormat());
        QCOMPARE(euros->titleText(), QStringLiteral("€"));

        // The products: the route's rows in its order (most gross first).
        const Json products = route("products", today.addDays(-6), today);
        QCOMPARE(views.at(1)->model()->rowCount(), int(products["items"].size()));
        QCOMPARE(cell(views.at(1), 0, 0),
                 QString::fromStdString(products["items"][0]["name"].get<std::string>()));
        QCOMPARE(cell(views.at(1), 0, 1), QStringLiteral("2"));
        QCOMPARE(cell(views.at(1), 0, 2), money::currencyText(230));

        const Json vat = route("vat", today.addDays(-6), today);
        QCOMPARE(views.at(2)->model()->rowCount(), int(vat["items"].size()));
        QCOMPARE(cell(views.at(2), 0, 0), QStringLiteral("7 %"));
        QCOMPARE(cell(views.at(2), 0, 1), money::currencyText(vat["items"][0]["net_cents"].get<qint64>()));
        QCOMPARE(cell(views.at(2), 0, 3), money::currencyText(230));

        const Json payments = route("payments", today.addDays(-6), today);
        QCOMPARE(views.at(3)->model()->rowCount(), int(payments["items"].size()));
        for (int r = 0; r < views.at(3)->model()->rowCount(); ++r)
            QCOMPARE(cell(views.at(3), r, 2),
                     money::currencyText(payments["items"][size_t(r)]["amount_cents"].get<qint64>()));

        const Json topups = route("topups-deposits", today.addDays(-6), today);
        QCOMPARE(views.at(4)->model()->rowCount(), 4);
        QCOMPARE(cell(views.at(4), 2, 1), money::currencyText(topups["deposit_sold_cents"].get<qint64>()));
    }

    void sortsTheProductsByValue() {
        QVERIFY(sell(QStringLiteral("4174990076188"))); // a water bottle with its deposit
        openScreen();
        QTableView* products = screen->tableViews().at(1);
        QVERIFY(products->model()->rowCount() >= 2);
        products->sortByColumn(2, Qt::AscendingOrder);
        for (int r = 1; r < products->model()->rowCount(); ++r)
            QVERIFY(products->model()->index(r - 1, 2).data(Qt::UserRole).toLongLong() <=
                    products->model()->index(r, 2).data(Qt::UserRole).toLongLong());
        products->sortByColumn(0, Qt::DescendingOrder);
        for (int r = 1; r < products->model()->rowCount(); ++r)
            QVERIFY(cell(products, r - 1, 0) >= cell(products, r, 0));
    }

    void savesATableAsCsv() {
        openScreen();
        chosenFile = files.filePath(QStringLiteral("umsatzsteuer.csv"));
        QSignalSpy written(screen, &ReportScreen::csvWritten);
        QTest::mouseClick(screen->csvButtons().at(2), Qt::LeftButton);
        QCOMPARE(written.count(), 1);
        const QDate today = QDate::currentDate();
        QCOMPARE(suggested, QStringLiteral("Umsatzsteuer_%1_%2.csv")
                                .arg(today.addDays(-6).toString(Qt::ISODate), today.toString(Qt::ISODate)));
        QFile file(chosenFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(content.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.first(), QStringLiteral("Steuersatz;Netto;USt;Brutto"));
        QCOMPARE(lines.last(), QString()); // CRLF after the last line too
        const Json vat = route("vat", today.addDays(-6), today);
        QCOMPARE(lines.size(), int(vat["items"].size()) + 2);
        const Json& first = vat["items"][0];
        QCOMPARE(lines.at(1), QStringLiteral("%1 %;%2;%3;%4")
                                  .arg(QString::number(first["vat"].get<qint64>()),
                                       money::inputText(first["net_cents"].get<qint64>()),
                                       money::inputText(first["vat_cents"].get<qint64>()),
                                       money::inputText(first["gross_cents"].get<qint64>())));
    }

    // Every statement once into the folder; a second run finds them all and writes nothing.
    void writesAllStatementsOnce() {
        QVERIFY(QDir().mkpath(files.filePath(QStringLiteral("abrechnungen"))));
        openScreen();
        const Json list =
            runTask(api::backend().send(QStringLiteral("/api/fennaquist/statements"))).value.value_or(Json());
        const int count = int(list["items"].size());
        QVERIFY(count > 1);
        QSignalSpy written(screen, &ReportScreen::statementsWritten);
        QTest::mouseClick(screen->writeStatementsButton(), Qt::LeftButton);
        QVERIFY(screen->isBusy());
        QVERIFY(written.wait(60000));
        QCOMPARE(written.first(), (QVariantList{count, 0, 0}));
        const QDir folder(files.filePath(QStringLiteral("abrechnungen")));
        const QStringList pdfs = folder.entryList({QStringLiteral("Abrechnung_*.pdf")}, QDir::Files);
        QCOMPARE(pdfs.size(), count);
        QFile first(folder.filePath(pdfs.first()));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(first.readAll().startsWith("%PDF"));

        QTest::mouseClick(screen->writeStatementsButton(), Qt::LeftButton);
        QVERIFY(written.wait(60000));
        QCOMPARE(written.last(), (QVariantList{0, count, 0}));
        QCOMPARE(folder.entryList({QStringLiteral("Abrechnung_*.pdf")}, QDir::Files).size(), count);
    }

    // Each statement is queued once: a second run queues nothing.
    void sendsAllStatementsOnce() {
        openScreen();
        QSignalSpy sent(screen, &ReportScreen::statementsSent);
        QTest::mouseClick(screen->sendStatementsButton(), Qt::LeftButton);
        QVERIFY(sent.wait(60000));
        const int queued = sent.first().at(0).toInt();
        const int withoutAddress = sent.first().at(2).toInt();
        QVERIFY(queued > 0);
        QTest::mouseClick(screen->sendStatementsButton(), Qt::LeftButton);
        QVERIFY(sent.wait(60000));
        QCOMPARE(sent.last(), (QVariantList{0, queued, withoutAddress}));
    }

    void refusesARangeInGerman() {
        openScreen();
        QSignalSpy failed(screen, &ReportScreen::loadFailed);
        // More than 400 days: the server refuses.
        screen->fromEdit()->setDate(QDate::currentDate().addDays(-500));
        QTest::mouseClick(screen->showButton(), Qt::LeftButton);
        QVERIFY(failed.count() > 0 || failed.wait(20000));
        QVERIFY(screen->errorLabel()->isVisible());
        QVERIFY2(screen->errorLabel()->text().startsWith(
                     QStringLiteral("Die Auswertung konnte nicht geladen werden: ")),
                 qPrintable(screen->errorLabel()->text()));
        QVERIFY(!screen->errorLabel()->text().contains(QStringLiteral("ClientException")));
        // The start after the end is refused before any call.
        screen->fromEdit()->setDate(QDate::currentDate());
        screen->toEdit()->setDate(QDate::currentDate().addDays(-1));
        QTest::mouseClick(screen->showButton(), Qt::LeftButton);
        QCOMPARE(screen->errorLabel()->text(),
                 QStringLiteral("Der Beginn liegt nach dem Ende des Zeitraums."));
        QVERIFY(!screen->isBusy());
    }
};

QTEST_MAIN(TestReportScreen)
#include "tst_report_screen.moc"
