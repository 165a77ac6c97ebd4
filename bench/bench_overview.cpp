// Overview benchmark of the service desk. Starts fennaquist-backend with the demo data in a temporary
// folder, gives one group 10,000 account transactions, logs in as the service desk and opens the
// service screen. Each round types the group's customer number into the lookup field and measures from
// its Enter to the first paint of the new overview's history. For comparison it measures one plain
// full-list request of the same transactions through the client library (all pages of 1000, sorted
// and with the purchases expanded, as the overview asks for them). Prints both medians and their ratio.
//
//   bench_overview [rounds]    default 20 rounds; FENNAQUIST_BACKEND_BIN overrides the server binary

#include "bench_support.h"
#include "common/pb.h"
#include "platform/embedded_backend.h"
#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "service/group_lookup_field.h"
#include "service/group_overview_view.h"
#include "service/service_screen.h"
#include "ui/theme.h"
#include "ui/window_services.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace {

// Number of rows seeded for the one group. The plain list must later return as many rows as the
// overview held.
constexpr int kTransactions = 10000;
constexpr int kDefaultRounds = 20;
// Per-round limit on waiting for the paint. Exceeding it ends the run with exit code 1.
constexpr int kRoundTimeoutMs = 60000;
const QString kGroupId = QStringLiteral("grp000000000002");
const QString kCustomerNumber = QStringLiteral("10006");

using bench::median;
using bench::run;
using bench::sendKey;

// Writes the transactions straight into the store of the running server (WAL lets both write), one
// SQLite transaction for all: top-ups and purchases alternating, a minute apart.
bool seedTransactions(const QString& dataDir) {
    // A named connection keeps the seeding apart from any default connection and lets it be
    // removed by name at the end. The busy timeout lets each write wait up to 10 s for the
    // server's own locks.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
    db.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("data.db")));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    // All inserts run in one transaction. The first failure stops the loop and skips the commit,
    // so either every row is committed or none is.
    bool ok = db.open() && db.transaction();
    QSqlQuery insert(db);
    ok = ok && insert.prepare(QStringLiteral(
                   "INSERT INTO account_transactions (id, created, updated, \"group\", amount_cents, type, "
                   "purchase, note) VALUES (:id, :t, :t, :g, :a, :type, '', :note)"));
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-20);
    for (int i = 0; ok && i < kTransactions; ++i) {
        // Rows start 20 days back, one minute apart, so the last of the 10,000 lies about seven
        // days later and still in the past.
        const QString at =
            start.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
        // Ids are bch followed by the index zero-padded to 12 digits, so row 42 gets
        // bch000000000042.
        insert.bindValue(QStringLiteral(":id"), QStringLiteral("bch%1").arg(i, 12, 10, QLatin1Char('0')));
        insert.bindValue(QStringLiteral(":t"), at);
        insert.bindValue(QStringLiteral(":g"), kGroupId);
        // Even rows are top-ups of +2000 cents and odd rows corrections of -(150 + i % 700). Row 1
        // gives -151, row 699 gives -849, and row 701 gives -151 again.
        insert.bindValue(QStringLiteral(":a"), i % 2 ? -(150 + i % 700) : 2000);
        insert.bindValue(QStringLiteral(":type"),
                         i % 2 ? QStringLiteral("correction") : QStringLiteral("topup_transfer"));
        insert.bindValue(QStringLiteral(":note"), QStringLiteral("Benchmark"));
        ok = insert.exec();
    }
    if (ok)
        ok = db.commit();
    if (!ok)
        std::fprintf(stderr, "bench_overview: seeding failed: %s %s\n", qPrintable(db.lastError().text()),
                     qPrintable(insert.lastError().text()));
    // removeDatabase expects no query or database handle still using the connection, so both are
    // emptied first.
    insert = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    return ok;
}

// Ends the wait at the first paint of a history list whose overview is new.
class OverviewShown final : public QObject {
public:
    explicit OverviewShown(ServiceScreen* screen)
        : m_screen(screen) {
        // Filters events for the whole application, because the history viewport to watch does not
        // exist yet when this object is created.
        qApp->installEventFilter(this);
    }

    // Must be called before each Enter. It remembers the overview now on screen, so repaints of
    // that old one do not end the wait.
    void arm(QEventLoop* loop) {
        m_loop = loop;
        m_previous = m_screen->overviewView();
        m_shown = false;
    }
    bool shown() const { return m_shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_loop && !m_shown) {
            GroupOverviewView* view = m_screen->overviewView();
            // Only a paint of the history viewport of a view other than the remembered one counts.
            // Because m_previous is a QPointer, it reads as null once the old view is deleted, so
            // a new view at the same address still counts as new.
            if (view && view != m_previous && watched == view->historyView()->viewport()) {
                m_shown = true;
                // The quit is queued, so the loop ends only after this paint has been delivered.
                // The event itself is passed on untouched.
                QTimer::singleShot(0, m_loop, &QEventLoop::quit);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ServiceScreen* m_screen;
    QPointer<GroupOverviewView> m_previous;
    QEventLoop* m_loop = nullptr;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    // When no platform is chosen the window renders offscreen, so the benchmark needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least one measured round. Round 0 runs in addition, as a warm-up.
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRounds;

    QTemporaryDir dataDir;
    platform::EmbeddedBackend::Options options;
    options.dataDir = dataDir.path() + QStringLiteral("/backend");
    platform::EmbeddedBackend server(options);
    pocketbase::AuthStore authStore;
    std::unique_ptr<pocketbase::PocketBase> client;
    try {
        // The server must be running before the seeding writes to its data.db, and seeding comes
        // before login and before any screen that could load the group.
        const QString url = run(server.start());
        if (!seedTransactions(options.dataDir))
            return 1;
        client = std::make_unique<pocketbase::PocketBase>(url, &authStore);
        pb = client.get();
        run(client->collection(QStringLiteral("users"))
                .authWithPassword(QStringLiteral("service@fennaquist.example"),
                                  QStringLiteral("demo-service-2026")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_overview: cannot start or log in to the backend: %s\n", e.what());
        return 1;
    }

    ui::Theme::install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* services = new ui::WindowServices(&window);
    layout->addWidget(services);
    auto* screen = new ServiceScreen(ServiceScreen::Config{});
    services->setContent(screen);
    window.resize(1280, 800);
    window.show();
    QLineEdit* input = screen->lookupField()->input();
    OverviewShown overviewShown(screen);

    std::vector<double> loads;
    qsizetype rows = 0;
    // Runs rounds + 1 times. The digits are typed before the clock and the timeout start, so only
    // the time from Enter to the paint is measured.
    for (int i = 0; i <= rounds; ++i) {
        for (const QChar c : kCustomerNumber)
            sendKey(input, Qt::Key_0 + c.digitValue(), QString(c));
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(kRoundTimeoutMs);
        // Armed after typing, so paints caused by the digits do not count, and before Enter, so no
        // paint of the new overview is missed.
        overviewShown.arm(&loop);
        QElapsedTimer clock;
        clock.start();
        sendKey(input, Qt::Key_Return, QStringLiteral("\r"));
        // If the history was already painted while Enter was handled, no loop runs. Otherwise the
        // loop runs until the filter's queued quit or the timeout.
        if (!overviewShown.shown())
            loop.exec();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!overviewShown.shown()) {
            std::fprintf(stderr, "bench_overview: round %d was not shown within %d ms\n", i, kRoundTimeoutMs);
            return 1;
        }
        // The row count of the last overview is the reference that every plain list must match.
        rows = screen->overviewView()->overview().transactions.size();
        if (i > 0) // the first one warms up the connection and the server's caches
            loads.push_back(ms);
    }

    std::vector<double> lists;
    for (int i = 0; i <= rounds; ++i) {
        pocketbase::ListOptions list;
        // Filter, newest-first sort and expanded purchases, the same request the overview makes.
        // The options are rebuilt each round because they are moved into the call.
        list.filter = QStringLiteral("group = '%1'").arg(kGroupId);
        list.sort = QStringLiteral("-created");
        list.expand = QStringLiteral("purchase");
        QElapsedTimer clock;
        clock.start();
        const QList<pocketbase::RecordModel> records =
            run(client->collection(QStringLiteral("account_transactions")).getFullList(std::move(list)));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // A different count would mean the two measurements fetched different data, which would
        // make the ratio meaningless, so the run fails instead.
        if (records.size() != rows) {
            std::fprintf(stderr, "bench_overview: the plain list has %lld rows, the overview %lld\n",
                         static_cast<long long>(records.size()), static_cast<long long>(rows));
            return 1;
        }
        if (i > 0)
            lists.push_back(ms);
    }

    const double loadMedian = median(loads);
    const double listMedian = median(lists);
    std::printf("bench_overview: %d rounds, %lld account transactions, against %s\n", rounds,
                static_cast<long long>(rows), qPrintable(client->baseUrl()));
    std::printf("overview (Enter to history drawn)  median %9.3f ms  (min %.3f, max %.3f)\n", loadMedian,
                *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
    std::printf("plain full list of the history     median %9.3f ms  (min %.3f, max %.3f)\n", listMedian,
                *std::min_element(lists.begin(), lists.end()), *std::max_element(lists.begin(), lists.end()));
    // Guards the ratio against a list median of zero.
    std::printf("ratio overview / list              %9.2f\n", listMedian > 0 ? loadMedian / listMedian : 0.0);

    // Cleared before client goes out of scope and deletes the object it was set to.
    pb = nullptr;
    return 0;
}
