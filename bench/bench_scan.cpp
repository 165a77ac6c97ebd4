// Scan benchmark of the till. Starts fennaquist-backend with the demo data in a temporary folder, logs
// in as the cashier and opens the till. Each round types a barcode into the lookup field the way a
// scanner does and measures from its Enter to the first paint of the cart list that shows the new
// line. For comparison it measures one plain HTTP GET of the same product query (the URL the till
// sent, with the same login), on a kept-alive connection and on a connection of its own per request
// (as the till's client library sends every request). Scans and requests take turns, each after the
// screen has drawn what the round before left. Prints the medians and their ratios.
//
//   bench_scan [rounds] [lines]   default 100 rounds; lines: the cart's lines before each scan, default 1
//                                 (more are added as articles of their own, so the list is that long)
//   FENNAQUIST_BACKEND_BIN overrides the server binary

#include "bench_support.h"
#include "common/pb.h"
#include "platform/embedded_backend.h"
#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "products/product_lookup_field.h"
#include "till/cart.h"
#include "till/point_of_sale.h"
#include "ui/theme.h"
#include "ui/window_services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace {

// A product with a deposit link, so a scan costs what a typical drink costs: lookup with the expanded
// deposit, a new line and its deposit line.
const QString kMeasuredCode = QStringLiteral("4174990076188");
// Scanned once before measuring, so the cart holds a line and its TSS transaction is open; its query
// is the URL of the plain request.
const QString kPrimingCode = QStringLiteral("1234");
constexpr int kDefaultRounds = 100;
constexpr int kRoundTimeoutMs = 10000;
// Between rounds: the events the unmeasured removal of the last round's line left (a list view's
// layout on a timer, the paint) are handled without waiting: a pause would let the cores fall idle,
// and every wake-up would count against the till and the plain request alike. Scans come in faster
// than the flash of a scan ends (as from a cashier scanning one article after another), so the border
// stays lit and is not redrawn by them.
constexpr int kSettlePasses = 5;

using bench::median;
using bench::run;
using bench::sendKey;

// Types the digits of a code into the field, as a scanner types them.
void typeCode(QWidget* target, const QString& code) {
    for (const QChar c : code)
        sendKey(target, Qt::Key_0 + c.digitValue(), QString(c));
}

// Ends the wait at the first paint of the list after the cart has changed; notes when the cart changed.
class LineShown final : public QObject {
public:
    LineShown(Cart* cart, QWidget* viewport)
        : m_viewport(viewport) {
        connect(cart, &Cart::changed, this, [this] {
            if (!m_changed)
                m_changedAfterNs = m_clock.nsecsElapsed();
            m_changed = true;
        });
        viewport->installEventFilter(this);
    }

    void arm(QEventLoop* loop) {
        m_loop = loop;
        m_changed = false;
        m_shown = false;
        m_answered = false;
        m_requests = 0;
        m_clock.start();
    }
    bool shown() const { return m_shown; }
    // The client library has the product query's answer (its reply finished).
    void noteAnswer() {
        if (!m_answered)
            m_answeredAfterNs = m_clock.nsecsElapsed();
        m_answered = true;
        ++m_requests;
    }
    double answeredAfterMs() const { return static_cast<double>(m_answeredAfterNs) / 1e6; }
    int requests() const { return m_requests; }
    // From arm() to the cart's change: the lookup and the till's handling, without the paint.
    double changedAfterMs() const { return static_cast<double>(m_changedAfterNs) / 1e6; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_viewport && event->type() == QEvent::Paint && m_changed && !m_shown && m_loop) {
            m_shown = true;
            // The paint itself belongs to the measured time: stop once it has been done.
            QTimer::singleShot(0, m_loop, &QEventLoop::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_viewport;
    QEventLoop* m_loop = nullptr;
    QElapsedTimer m_clock;
    qint64 m_changedAfterNs = 0;
    qint64 m_answeredAfterNs = 0;
    int m_requests = 0;
    bool m_answered = false;
    bool m_changed = false;
    bool m_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRounds;
    const int lines = argc > 2 ? qMax(1, QString::fromLocal8Bit(argv[2]).toInt()) : 1;

    QTemporaryDir dataDir;
    platform::EmbeddedBackend::Options options;
    options.dataDir = dataDir.path() + QStringLiteral("/backend");
    platform::EmbeddedBackend server(options);
    pocketbase::AuthStore authStore;
    std::unique_ptr<pocketbase::PocketBase> client;
    try {
        const QString url = run(server.start());
        client = std::make_unique<pocketbase::PocketBase>(url, &authStore);
        pb = client.get();
        run(client->collection(QStringLiteral("users"))
                .authWithPassword(QStringLiteral("kasse@fennaquist.example"),
                                  QStringLiteral("demo-kasse-2026")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scan: cannot start or log in to the backend: %s\n", e.what());
        return 1;
    }

    ui::Theme::install();
    Cart cart;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* services = new ui::WindowServices(&window);
    layout->addWidget(services);
    auto* till = new PointOfSale(&cart, false);
    services->setContent(till);
    window.resize(1280, 800);
    window.show();
    QWidget* input = till->lookupField()->input();
    LineShown lineShown(&cart, till->cartView()->viewport());

    // The URL of the till's product query, for the plain request.
    QUrl productQuery;
    QObject::connect(client->network(), &QNetworkAccessManager::finished, &app, [&](QNetworkReply* reply) {
        lineShown.noteAnswer();
        if (reply->url().path().endsWith(QLatin1String("/products/records")))
            productQuery = reply->url();
    });

    const auto settle = [] {
        for (int pass = 0; pass < kSettlePasses; ++pass)
            QCoreApplication::processEvents();
    };

    auto scanOnce = [&](const QString& code, double* elapsedMs, double* changedMs) {
        typeCode(input, code);
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(kRoundTimeoutMs);
        QElapsedTimer clock;
        lineShown.arm(&loop);
        clock.start();
        sendKey(input, Qt::Key_Return, QStringLiteral("\r"));
        if (!lineShown.shown())
            loop.exec();
        if (elapsedMs)
            *elapsedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (changedMs)
            *changedMs = lineShown.changedAfterMs();
        return lineShown.shown();
    };

    if (!scanOnce(kPrimingCode, nullptr, nullptr) || !cart.tssId()) {
        std::fprintf(stderr, "bench_scan: the priming scan did not reach the cart\n");
        return 1;
    }
    // A longer cart: articles of their own below the primed line, as a purchase fills the list.
    for (int line = 1; line < lines; ++line) {
        Product::Fields fields;
        fields.id = QStringLiteral("bench") + QString::number(line);
        fields.label = QStringLiteral("Artikel ") + QString::number(line);
        fields.priceGrossCents = 100 + line;
        fields.internalProductCode = QStringLiteral("9900") + QString::number(line);
        cart.scan(Product(fields));
    }
    settle();

    if (productQuery.isEmpty()) {
        std::fprintf(stderr, "bench_scan: no product query was seen\n");
        return 1;
    }

    // The same query as one plain request: same URL, same login. Once on a connection kept alive, once
    // on a connection of its own that closes after the answer, as the till's client library sends every
    // request.
    QNetworkAccessManager keptAlive;
    QNetworkAccessManager ownConnections;
    const auto plainRequest = [&](QNetworkAccessManager& manager,
                                  bool ownConnection) -> std::optional<double> {
        QNetworkRequest request(productQuery);
        request.setRawHeader("Authorization", authStore.token().toUtf8());
        if (ownConnection) {
            request.setRawHeader("Connection", "close");
            request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
        }
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const QByteArray body = reply->readAll();
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const bool ok = reply->error() == QNetworkReply::NoError && !body.isEmpty();
        reply->deleteLater();
        return ok ? std::optional<double>(ms) : std::nullopt;
    };
    // Opens the connection that is kept.
    if (!plainRequest(keptAlive, false)) {
        std::fprintf(stderr, "bench_scan: the plain request failed\n");
        return 1;
    }
    settle();

    // In turns, each after the same pause: a scan, a request on a connection of its own, one on the
    // connection kept alive.
    std::vector<double> scans;
    std::vector<double> inCart;
    std::vector<double> answered;
    std::vector<double> requests;
    std::vector<double> ownRequests;
    int requestsPerScan = 0;
    for (int i = 0; i < rounds; ++i) {
        double ms = 0;
        double changedMs = 0;
        if (!scanOnce(kMeasuredCode, &ms, &changedMs) || cart.items().isEmpty()) {
            std::fprintf(stderr, "bench_scan: scan %d was not shown within %d ms\n", i + 1, kRoundTimeoutMs);
            return 1;
        }
        scans.push_back(ms);
        inCart.push_back(changedMs);
        answered.push_back(lineShown.answeredAfterMs());
        requestsPerScan = qMax(requestsPerScan, lineShown.requests());
        // Back to the primed cart (not measured), so every round adds a new line to the same list, and
        // the removal drawn before the next round.
        cart.remove(cart.items().first().get());
        settle();
        const std::optional<double> own = plainRequest(ownConnections, true);
        settle();
        const std::optional<double> kept = plainRequest(keptAlive, false);
        settle();
        if (!own || !kept) {
            std::fprintf(stderr, "bench_scan: the plain request failed\n");
            return 1;
        }
        ownRequests.push_back(*own);
        requests.push_back(*kept);
    }

    const double scanMedian = median(scans);
    const double requestMedian = median(requests);
    std::printf("bench_scan: %d rounds, %d line%s in the cart before each scan, against %s\n", rounds, lines,
                lines == 1 ? "" : "s", qPrintable(client->baseUrl()));
    std::printf("scan (Enter to line shown)  median %8.3f ms  (min %.3f, max %.3f)\n", scanMedian,
                *std::min_element(scans.begin(), scans.end()), *std::max_element(scans.begin(), scans.end()));
    std::printf("  of which Enter to answer  median %8.3f ms  (%d request%s per scan)\n", median(answered),
                requestsPerScan, requestsPerScan == 1 ? "" : "s");
    std::printf("  of which Enter to cart    median %8.3f ms\n", median(inCart));
    std::printf("plain HTTP product query    median %8.3f ms  (min %.3f, max %.3f)\n", requestMedian,
                *std::min_element(requests.begin(), requests.end()),
                *std::max_element(requests.begin(), requests.end()));
    std::printf("ratio scan / request        %8.2f\n", requestMedian > 0 ? scanMedian / requestMedian : 0.0);
    const double ownMedian = median(ownRequests);
    std::printf("plain query, own connection median %8.3f ms  (min %.3f, max %.3f)\n", ownMedian,
                *std::min_element(ownRequests.begin(), ownRequests.end()),
                *std::max_element(ownRequests.begin(), ownRequests.end()));
    std::printf("ratio scan / own connection %8.2f\n", ownMedian > 0 ? scanMedian / ownMedian : 0.0);

    pb = nullptr;
    return 0;
}
