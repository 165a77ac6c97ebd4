// Start-up benchmark of the till. Starts fennaquist-backend with the demo data, then, in turns, new
// processes of this program: one runs the till's start-up sequence (the application prepared as the
// till prepares it, Startup against that backend, the screens a cashier gets) until the login form is
// painted, notes its memory, logs in as the cashier and notes its memory once the till is painted; the
// other shows a bare Qt window (a QApplication with one empty widget of the same size) and notes its
// memory at its first paint; the same window also runs as a program of its own (bench_bare_window),
// which loads only Qt Widgets and not the libraries this program is linked against. The parent times
// each from the process start to the child's report of its first paint. Prints the medians, their
// ratios and the load average.
//
//   bench_startup [rounds]     default 15; FENNAQUIST_BACKEND_BIN overrides the server binary

#include "app/home.h"
#include "app/login_form.h"
#include "app/startup.h"
#include "bench_support.h"
#include "common/pb.h"
#include "platform/embedded_backend.h"
#include "platform/preferences_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "till/point_of_sale.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultRounds = 15;

// Resident memory of this process in KiB.
long residentKiB() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

void report(const char* what) {
    std::printf("%s %ld\n", what, residentKiB());
    std::fflush(stdout);
}

// Reports once when a widget of the given class is painted.
class FirstPaint final : public QObject {
public:
    FirstPaint(const char* className, std::function<void()> onPaint)
        : m_className(className)
        , m_onPaint(std::move(onPaint)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->inherits(m_className)) {
            qApp->removeEventFilter(this);
            // After the paint has been delivered.
            QTimer::singleShot(0, qApp, m_onPaint);
        }
        return false;
    }

private:
    const char* m_className;
    std::function<void()> m_onPaint;
};

// An empty window, or (withText) one showing a line of text, so that Qt's fonts are loaded as well.
int runBare(int argc, char** argv, bool withText) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1280, 800);
    if (withText)
        (new QLabel(QStringLiteral("Anmelden"), &window))->move(40, 40);
    FirstPaint painted("QWidget", [] {
        report("form");
        QCoreApplication::quit();
    });
    window.show();
    return QApplication::exec();
}

// The till's start-up as its program runs it, with the one screen a cashier gets.
int runTill(int argc, char** argv) {
    QApplication app(argc, argv);
    prepareApplication();
    platform::MemoryPreferencesStore preferences;
    StartupOptions options;
    options.screens.till = [](Home& home) -> QWidget* {
        return new PointOfSale(home.cart(), home.terminalPaired());
    };
    Startup startup(preferences, options);
    FirstPaint till("PointOfSale", [] {
        report("home");
        QCoreApplication::quit();
    });
    FirstPaint form("LoginForm", [] {
        report("form");
        // The login the form sends; the shell follows the login as it does after the form.
        [](pocketbase::PocketBase* client) -> QCoro::Task<void> {
            try {
                co_await client->collection(QStringLiteral("users"))
                    .authWithPassword(QStringLiteral("kasse@fennaquist.example"),
                                      QStringLiteral("demo-kasse-2026"));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "login failed: %s\n", e.what());
                QCoreApplication::exit(1);
            }
        }(pb);
    });
    QTimer::singleShot(0, &startup, [&startup] {
        [](Startup* s) -> QCoro::Task<void> {
            if (!co_await s->run()) {
                std::fprintf(stderr, "start-up failed: %s\n", qPrintable(s->errorText()));
                QCoreApplication::exit(1);
            }
        }(&startup);
    });
    return QApplication::exec();
}

struct Child {
    double startMs = 0; // process start → first paint reported
    long formKiB = 0;
    long homeKiB = 0;
};

// The floor in a program of its own (bench_bare_window, next to this one); every other mode runs this
// program again.
Child runChild(const QString& mode, const QString& url) {
    const bool own = mode == QLatin1String("--own");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FENNAQUIST_BACKEND_URL"), url);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    if (own)
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window"), {});
    else
        process.start(QCoreApplication::applicationFilePath(), {mode});
    Child child;
    QByteArray out;
    while (process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
        if (child.startMs == 0 && out.contains("form "))
            child.startMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (out.count('\n') >= (own || mode.startsWith(QLatin1String("--bare")) ? 1 : 2))
            break;
    }
    process.waitForFinished(30000);
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("form "))
            child.formKiB = line.mid(5).toLong();
        else if (line.startsWith("home "))
            child.homeKiB = line.mid(5).toLong();
    }
    if (child.startMs == 0 || (!own && !mode.startsWith(QLatin1String("--bare")) && child.homeKiB == 0))
        throw std::runtime_error("a child did not report: " + out.toStdString());
    return child;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--bare") == 0)
        return runBare(argc, argv, false);
    if (argc > 1 && qstrcmp(argv[1], "--bare-text") == 0)
        return runBare(argc, argv, true);
    if (argc > 1 && qstrcmp(argv[1], "--till") == 0)
        return runTill(argc, argv);

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRounds;
    QTemporaryDir dataDir;
    platform::EmbeddedBackend::Options options;
    options.dataDir = dataDir.path() + QStringLiteral("/backend");
    platform::EmbeddedBackend server(options);
    std::vector<double> bareMs, tillMs, bareKiB, formKiB, homeKiB, textMs, textKiB, ownMs, ownKiB;
    try {
        const QString url = bench::run(server.start());
        std::printf("load average before: %s\n", qPrintable(loadAverage()));
        // One of each first, not counted: the libraries are then in the page cache for both.
        runChild(QStringLiteral("--bare"), url);
        runChild(QStringLiteral("--bare-text"), url);
        runChild(QStringLiteral("--till"), url);
        runChild(QStringLiteral("--own"), url);
        for (int i = 0; i < rounds; ++i) {
            const Child own = runChild(QStringLiteral("--own"), url);
            ownMs.push_back(own.startMs);
            ownKiB.push_back(static_cast<double>(own.formKiB));
            const Child bare = runChild(QStringLiteral("--bare"), url);
            const Child text = runChild(QStringLiteral("--bare-text"), url);
            textMs.push_back(text.startMs);
            textKiB.push_back(static_cast<double>(text.formKiB));
            const Child till = runChild(QStringLiteral("--till"), url);
            bareMs.push_back(bare.startMs);
            bareKiB.push_back(static_cast<double>(bare.formKiB));
            tillMs.push_back(till.startMs);
            formKiB.push_back(static_cast<double>(till.formKiB));
            homeKiB.push_back(static_cast<double>(till.homeKiB));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
    const double bare = bench::median(bareMs);
    const double bareMem = bench::median(bareKiB);
    const double text = bench::median(textMs);
    const double textMem = bench::median(textKiB);
    const double ownStart = bench::median(ownMs);
    const double ownMem = bench::median(ownKiB);
    const double till = bench::median(tillMs);
    const double form = bench::median(formKiB);
    const double home = bench::median(homeKiB);
    std::printf(
        "| bench_startup, %d rounds (medians) | till | bare Qt window in a program of its own (line of "
        "text) / in this program: empty / with a line of text | ratio to each |\n|---|---|---|---|\n",
        rounds);
    std::printf("| process start → login form painted | %.0f ms | %.0f ms / %.0f ms / %.0f ms | %.2f / %.2f "
                "/ %.2f |\n",
                till, ownStart, bare, text, till / ownStart, till / bare, till / text);
    std::printf(
        "| resident memory at the login form | %.1f MiB | %.1f MiB / %.1f MiB / %.1f MiB | %.2f / %.2f / "
        "%.2f |\n",
        form / 1024, ownMem / 1024, bareMem / 1024, textMem / 1024, form / ownMem, form / bareMem,
        form / textMem);
    std::printf(
        "| resident memory after a cashier's login (till painted) | %.1f MiB | | %.2f / %.2f / %.2f |\n",
        home / 1024, home / ownMem, home / bareMem, home / textMem);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
