// Server benchmark. Starts fennaquist-backend with the demo data (and its test routes, to add data
// quickly) in a temporary folder and measures, each beside a reference taken in the same run:
//   - the till's EAN lookup at 1, 4 and 20 connections (throughput, p50, p99), next to a minimal
//     server answering the same body over the same kind of connection (this program, started with
//     --reference-server);
//   - card payments, one after another and from 4 clients, next to bare SQLite transactions with the
//     server's settings (WAL, synchronous=FULL) in the same folder: on kept-alive connections (the
//     booking rate) and the till's way (TSS start, then the payment, each on a connection of its
//     own), with the time until each sale's invoice is on disk, next to a file this program writes
//     and notices the same way;
//   - the lookup the till's way (a connection per request) over http and over https (resuming its
//     session, resuming a TLS 1.3 session, and without), in turns, p50 and the server's CPU per
//     request; and with the reader threads off beside the default, for a lone till;
//   - lookup (present and absent EAN) and the till's name search at the demo's products and after
//     adding N generated ones;
//   - TSS start with no sales and after 10,000 stored sales;
//   - the deposit sums of 40 groups over 20,000 purchases, and /api/health asked while they run.
//
//   bench_backend [products]     default 50000; FENNAQUIST_BACKEND_BIN overrides the server binary
//   bench_backend --till-way     only the lookup the till's way over http and https
//
// Measure a Release build, pinned to cores of its own (taskset); the load average is printed before
// and after. The printed table goes into the README.

#include "bench_http.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr int kDefaultProducts = 50000;
constexpr int kBatch = 5000;
constexpr int kSales = 10000;
// EAN of the product every timed lookup asks for. runBenchmark serves the body of its answer from
// the reference server, so both servers send the same bytes.
const char* const kMeasuredEan = "4174990076188";
// EAN for the lookups that find nothing. It lies outside the generated products' range
// (5000000000000 and up) and differs from the benchmark product's 4999999999991.
const char* const kAbsentEan = "4999999999999";
const char* const kBenchEan = "4999999999991";

// The reference: answers every request on every connection with the same body, one thread, epoll.
int runReferenceServer(const QString& bodyFile) {
    // runBenchmark writes this file from a real lookup answer. If it cannot be opened, the process
    // exits with 1 before printing a port, so the parent's waitForReadyRead times out.
    QFile file(bodyFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray body = file.readAll();
    // The whole response is built once and sent unchanged for each request. Content-Length counts
    // the body's bytes, so a kept-alive client can find where each answer ends.
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body.toStdString();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // A zeroed address leaves port 0, so bind lets the kernel pick a free loopback port;
    // getsockname then reads the chosen number back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 128) != 0)
        return 1;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    // The port goes to stdout as one line and is flushed at once, because the parent reads it with
    // readLine right after waitForReadyRead.
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    const int poll = ::epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
    // Buffers of not-yet-answered bytes, indexed by descriptor number. Clearing one on close gives
    // a reused descriptor an empty buffer.
    std::vector<std::string> pending(65536);
    epoll_event ready[64];
    for (;;) {
        // The timeout of -1 waits without limit. The loop has no exit, so the parent ends this
        // process with kill.
        const int n = ::epoll_wait(poll, ready, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                const int client = ::accept(listener, nullptr, nullptr);
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                epoll_event add{};
                add.events = EPOLLIN;
                add.data.fd = client;
                ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &add);
                continue;
            }
            char chunk[16384];
            // A result of 0 (the peer closed) and an error are handled alike: the descriptor
            // leaves epoll, is closed, and its buffer is emptied.
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                ::epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                pending[static_cast<size_t>(fd)].clear();
                continue;
            }
            std::string& in = pending[static_cast<size_t>(fd)];
            in.append(chunk, static_cast<size_t>(got));
            size_t end;
            // One answer is sent per header terminator. A read that holds two pipelined requests
            // gets two answers, and a partial request waits in pending for its next bytes. No
            // Content-Length is read, which fits the body-less GET lookups sent here.
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                in.erase(0, end + 4);
                ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            }
        }
    }
}

// Result of one runLoad: answers per second over the timed window, plus latency percentiles taken
// over every connection's requests together.
struct Load {
    double perSecond = 0;
    double p50 = 0; // ms
    double p99 = 0; // ms
};

// Each connection on its own thread sends its share of requests one after another.
template <typename Fn>
Load runLoad(quint16 port, int connections, int total, Fn&& request) {
    // Each thread writes only its own vector, so no lock is needed. The vectors are merged only
    // after every join.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    // Each connection gets an integer share. 300 over 4 gives 75 each and 500 over 4 gives 125;
    // any remainder is dropped, and each connection gets at least 1. Throughput divides the number
    // actually timed.
    const int each = std::max(1, total / connections);
    Clock::time_point started;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            try {
                // The connection is opened and used for 5 warm-up requests inside the thread,
                // before the clock starts. Warm-up indices run -1 to -5, so a request can tell
                // them from the timed ones, 0 to each-1.
                Connection connection(port);
                for (int i = 0; i < 5; ++i)
                    request(connection, c, -1 - i);
                // Each thread reports ready, then spins until go releases them all together, so
                // connecting and warm-up stay outside the window.
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                std::vector<double>& mine = latencies[static_cast<size_t>(c)];
                mine.reserve(static_cast<size_t>(each));
                for (int i = 0; i < each; ++i) {
                    const Clock::time_point t0 = Clock::now();
                    request(connection, c, i);
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "load: %s\n", e.what());
                failed = true;
                // A failing thread still counts as ready, so the main thread's wait ends. The
                // failure is reported only after all threads are joined.
                ++ready;
            }
        });
    }
    while (ready.load() < connections)
        std::this_thread::yield();
    // The window runs from the release to the last join. For example, 6000 answers over 1.5 s
    // gives 4000/s.
    started = Clock::now();
    go = true;
    for (std::thread& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // fail is called only after every thread is joined, so no thread still uses this frame's
    // locals.
    if (failed)
        fail("a load connection failed");
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    return Load{static_cast<double>(all.size()) / seconds, percentile(all, 0.5), percentile(all, 0.99)};
}

// Percent-encodes a query value so that its quotes, spaces, '=' and '&' do not split the query
// string.
std::string encoded(const QString& text) {
    return QUrl::toPercentEncoding(text).toStdString();
}

// Asks for one active product with the given EAN, with its deposits expanded; skipTotal=false asks
// for a total count as well.
std::string lookupPath(const char* ean) {
    return "/api/collections/products/records?page=1&perPage=1&filter=" +
           encoded(QStringLiteral("ean = '%1' && is_active = true").arg(QLatin1String(ean))) +
           "&expand=" + encoded(QStringLiteral("product_deposits_via_product.deposit")) + "&skipTotal=false";
}

std::string nameSearchPath(const char* query) {
    // Ten active products whose name matches the query and whose special_type is not price_coded.
    // The "%2B" in sort is an encoded '+', since a bare '+' in a query string reads as a space.
    return "/api/collections/products/records?page=1&perPage=10&filter=" +
           encoded(QStringLiteral("name ~ '%1' && is_active = true && special_type != \"price_coded\"")
                       .arg(QLatin1String(query))) +
           "&sort=%2Bname&expand=" + encoded(QStringLiteral("product_deposits_via_product.deposit")) +
           "&skipTotal=false";
}

// One request on a connection of its own that the server closes after the answer: the till's way.
Connection::Reply oneShot(quint16 port, const std::string& method, const std::string& path,
                          const std::string& token = {}, const std::string& body = {},
                          const std::string& headers = {}) {
    // The close header comes first, before any extra headers the caller passes, such as an
    // idempotency key.
    Connection c(port);
    return c.send(method, path, token, body, "Connection: close\r\n" + headers);
}

// The till's way over TLS: a connection per request, offering the session of the previous one back
// (as the till's client does) or, with resume off, a full handshake every time. It speaks TLS 1.2, as
// the till's client does, or TLS 1.3.
class TlsClient {
public:
    // Setting minimum and maximum to the same version pins each handshake to exactly one version:
    // TLS 1.2 by default, TLS 1.3 when onlyTls13 is set.
    explicit TlsClient(bool resume, bool onlyTls13 = false)
        : m_resume(resume) {
        m_context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_context, onlyTls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(m_context, onlyTls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr); // a benchmark of our own server
    }
    ~TlsClient() {
        if (m_session)
            SSL_SESSION_free(m_session);
        SSL_CTX_free(m_context);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;
    // Number of handshakes that resumed a session, warm-ups included. The first send cannot
    // resume, because no session is held yet.
    int resumed() const { return m_resumed; }

    Connection::Reply send(quint16 port, const std::string& method, const std::string& path,
                           const std::string& token = {}) {
        Connection c(port);
        // Each request gets a fresh TCP connection and a fresh SSL object on its descriptor. Only
        // the context and the kept session carry over between sends.
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, c.fd());
        // With resume on, the session kept from the previous send is offered. Whether it was
        // actually reused is counted from SSL_session_reused after the handshake.
        if (m_resume && m_session)
            SSL_set_session(ssl, m_session);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            fail("TLS handshake failed");
        }
        if (SSL_session_reused(ssl))
            ++m_resumed;
        const std::string request = Connection::requestText(method, path, token, {}, "Connection: close\r\n");
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        std::string text;
        Connection::Reply reply;
        char chunk[16384];
        // Reads decrypted bytes until Connection::parse reports a complete reply. A read of 0 or
        // an error before then frees the SSL object and fails.
        while (!Connection::parse(text, &reply)) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) {
                SSL_free(ssl);
                fail("TLS connection closed early");
            }
            text.append(chunk, static_cast<size_t>(n));
        }
        // TLS 1.3 tickets come after the handshake: they have been read with the answer.
        if (m_resume) {
            // SSL_get1_session hands over a reference of this object's own. The previous session
            // is freed before being replaced, and the destructor frees the last one.
            if (SSL_SESSION* session = SSL_get1_session(ssl)) {
                if (m_session)
                    SSL_SESSION_free(m_session);
                m_session = session;
            }
        }
        // SSL_shutdown sends close_notify before the SSL object is freed.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        return reply;
    }

private:
    SSL_CTX* m_context = nullptr;
    // The session offered on the next send; it is owned here and stays null while resume is off.
    SSL_SESSION* m_session = nullptr;
    bool m_resume;
    int m_resumed = 0;
};

// CPU time of a process so far, all its threads.
double processCpuMs(qint64 pid) {
    // Returns 0 when the stat file cannot be read or has too few fields, so a lost reading shows
    // as 0 ms instead of an error.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Converts clock ticks to milliseconds. For example, utime plus stime of 250 ticks at 100
    // ticks per second gives 2500 ms.
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    // Keeps the first three fields, the 1, 5 and 15 minute load averages; returns "?" if the file
    // cannot be read.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2).toStdString();
}

// p50 of a request done rounds times, and the server's CPU per request over them.
struct Cost {
    double p50 = 0;
    double cpuMs = 0;
};

template <typename Fn>
Cost costOf(qint64 serverPid, int rounds, Fn&& request) {
    for (int i = 0; i < 20; ++i)
        request();
    std::vector<double> times;
    times.reserve(static_cast<size_t>(rounds));
    const double cpu0 = processCpuMs(serverPid);
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        request();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return Cost{percentile(times, 0.5), (processCpuMs(serverPid) - cpu0) / rounds};
}

// Returns the p50 of GET requests on one kept-alive connection. The 10 warm-up sends are neither
// timed nor status-checked; every timed reply must be 200 or the run fails.
double p50Of(Connection& c, const std::string& token, const std::string& path, int rounds = 300) {
    for (int i = 0; i < 10; ++i)
        c.send("GET", path, token);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point t0 = Clock::now();
        const Connection::Reply r = c.send("GET", path, token);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (r.status != 200)
            fail("GET " + path + ": HTTP " + std::to_string(r.status));
    }
    return percentile(times, 0.5);
}

double tssStartP50(Connection& c, const std::string& token, int rounds = 200) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // A fresh UUID in each path means each round starts a TSS transaction for a new request
        // id. There is no warm-up round.
        const std::string path = "/api/fennaquist/tss/" +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "/start";
        const Clock::time_point t0 = Clock::now();
        checked(c.send("GET", path, token), "TSS start");
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return percentile(times, 0.5);
}

void addRecords(Connection& c, const std::string& adminToken, const char* collection, const Json& records,
                size_t batchSize = kBatch) {
    // Sends the records in slices of batchSize, one POST each, with a shorter last slice. For
    // example, 12,345 records at 5000 go as 5000, 5000 and 2345.
    for (size_t from = 0; from < records.size(); from += batchSize) {
        Json batch = Json::array();
        for (size_t i = from; i < std::min(records.size(), from + batchSize); ++i)
            batch.push_back(records[i]);
        checked(c.send("POST", std::string("/api/fennaquist/test/records/") + collection, adminToken,
                       Json{{"records", batch}}.dump()),
                "adding records");
    }
}

Json generatedProducts(int count) {
    static const char* const kWords[] = {"Apfelsaft", "Birnen", "Vollkornbrot", "Bergkäse", "Milch",
                                         "Nudeln",    "Reis",   "Früchtetee",   "Kaffee",   "Schokolade",
                                         "Kekse",     "Müsli",  "Joghurt",      "Butter",   "Senf"};
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        // Products 7, 507, 1007 and so on are named Mineralwasser, so the 'wasser' search finds
        // some at any size: 100 of 50,000. All others cycle through the 15 words.
        const std::string word = i % 500 == 7 ? "Mineralwasser" : kWords[i % 15];
        char number[16];
        // Seven digits: the demo data holds six-digit numbers (800001 and on).
        std::snprintf(number, sizeof number, "8%06d", i);
        // EANs run from 5000000000000 + i, one per product. Every 50th product (i = 0, 50, ...) is
        // inactive; none of the Mineralwasser ones is, since they are 7 mod 50. VAT is 19 for
        // multiples of 3 and 7 otherwise, and prices run 100 to 999 cents. For example, i = 42
        // gets internal number "8000042".
        out.push_back(Json{{"name", word + " Sorte " + std::to_string(i)},
                           {"price_gross_cents", 100 + i % 900},
                           {"vat", i % 3 == 0 ? 19 : 7},
                           {"ean", 5000000000000LL + i},
                           {"internal_product_no", number},
                           {"special_type", "none"},
                           {"stock", 100},
                           {"is_active", i % 50 != 0}});
    }
    return out;
}

// Bare SQLite: one small insert per transaction, with the server's journal settings.
double bareTransactionsPerSecond(const QString& dir, int count) {
    double perSecond = 0;
    {
        // The named connection "bare" keeps this database apart from any other. The inner block
        // ends db and the queries before removeDatabase, which Qt expects to be called only once
        // the connection is no longer in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
        // The file sits in the same temporary folder as the server's data, so both write to the
        // same file system.
        db.setDatabaseName(QDir(dir).filePath(QStringLiteral("bare.db")));
        if (!db.open())
            fail("cannot open the bare database");
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, payload TEXT)"));
        QSqlQuery begin(db), insert(db), commit(db);
        // BEGIN IMMEDIATE takes the write lock up front. Each loop is one insert in its own
        // transaction, and with synchronous=FULL each commit waits for the sync.
        begin.prepare(QStringLiteral("BEGIN IMMEDIATE"));
        insert.prepare(QStringLiteral("INSERT INTO t (payload) VALUES (?)"));
        commit.prepare(QStringLiteral("COMMIT"));
        // Every row carries the same 600-character payload.
        const QString payload(600, QLatin1Char('x'));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            begin.exec();
            insert.addBindValue(payload);
            insert.exec();
            commit.exec();
        }
        // Rate = count × 1000 / elapsed ms, so 1000 transactions in 250 ms gives 4000/s. The max
        // with 1 keeps a run under 1 ms from dividing by zero.
        perSecond = count * 1000.0 / static_cast<double>(std::max<qint64>(1, timer.elapsed()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return perSecond;
}

// Prints one Markdown table row: the measure, the server's value and the reference column.
void row(const char* measure, const std::string& value, const std::string& reference) {
    std::printf("| %s | %s | %s |\n", measure, value.c_str(), reference.c_str());
}

// Every format passed here is a literal of this file whose conversions are all %f.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    // The text is cut at 127 characters. Unused b and c are passed as 0, and extra printf
    // arguments beyond the format's conversions are ignored.
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}
#pragma GCC diagnostic pop

// The till's way: a connection per request, over http and over https (resuming its session, resuming
// a TLS 1.3 session, a full handshake each time), the server's CPU per request beside each. The kinds
// take turns, so that each sees the same load of the machine.
void tillWayRows(const Backend& backend, const std::string& measured, const std::string& cashier) {
    // perTurn is how many requests a kind times per turn. times collects them over all turns, and
    // cpuMs sums the server's CPU during the kind's own blocks only.
    struct Kind {
        const char* name;
        int perTurn;
        std::function<void()> request;
        std::vector<double> times;
        double cpuMs = 0;
    };
    // Each client keeps its own context and session: TLS 1.2 resuming, TLS 1.3 resuming, and TLS
    // 1.2 with a full handshake each time.
    TlsClient resuming(true);
    TlsClient resuming13(true, true);
    TlsClient full(false);
    const auto check = [](const Connection::Reply& reply) {
        if (reply.status != 200)
            fail("lookup failed: HTTP " + std::to_string(reply.status));
    };
    std::vector<Kind> kinds;
    kinds.push_back({"http", 150, [&] { check(oneShot(backend.port(), "GET", measured, cashier)); }, {}, 0});
    kinds.push_back(
        {"https", 150, [&] { check(resuming.send(backend.httpsPort(), "GET", measured, cashier)); }, {}, 0});
    kinds.push_back({"https13",
                     150,
                     [&] { check(resuming13.send(backend.httpsPort(), "GET", measured, cashier)); },
                     {},
                     0});
    kinds.push_back(
        {"full", 50, [&] { check(full.send(backend.httpsPort(), "GET", measured, cashier)); }, {}, 0});
    // Ten turns give 1500 timed requests each for http, https and https13, and 500 for full.
    constexpr int kTurns = 10;
    // Twenty untimed requests per kind come first; for the resuming clients these also leave a
    // session to offer on the first timed request.
    for (Kind& kind : kinds) {
        for (int i = 0; i < 20; ++i)
            kind.request();
    }
    for (int turn = 0; turn < kTurns; ++turn) {
        for (Kind& kind : kinds) {
            // The server's CPU is read just before and after this kind's block, so work done for
            // another kind is not charged to it.
            const double cpu0 = processCpuMs(backend.pid());
            for (int i = 0; i < kind.perTurn; ++i) {
                const Clock::time_point t0 = Clock::now();
                kind.request();
                kind.times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            kind.cpuMs += processCpuMs(backend.pid()) - cpu0;
        }
    }
    const auto p50 = [](const Kind& kind) {
        return percentile(kind.times, 0.5);
    };
    const auto cpu = [](const Kind& kind) {
        // CPU per request is summed CPU over timed requests. For example, 300 ms over 1500
        // requests gives 0.200 ms.
        return kind.cpuMs / static_cast<double>(kind.times.size());
    };
    const Kind& http = kinds[0];
    row("EAN lookup, a connection per request, http: p50, server CPU per request",
        fmt("%.2f ms, %.3f ms", p50(http), cpu(http)), "");
    // Each TLS kind is shown as ratios to http. For example, a p50 of 2.0 ms against 1.0 ms over
    // http reads ×2.00.
    const auto tlsRow = [&](const char* measure, const Kind& kind, const std::string& extra) {
        row(measure, fmt("%.2f ms, %.3f ms", p50(kind), cpu(kind)) + extra,
            fmt("×%.2f / ×%.2f the same over http", p50(kind) / p50(http), cpu(kind) / cpu(http)));
    };
    const auto resumedOf = [](const TlsClient& client, const Kind& kind) {
        // The total counts the timed requests plus the 20 warm-ups. "resumed 1519 of 1520" means
        // every handshake but the first resumed.
        return fmt(" (resumed %.0f of %.0f)", client.resumed(), static_cast<double>(kind.times.size() + 20));
    };
    tlsRow("EAN lookup, a connection per request, https resuming its session (TLS 1.2): p50, server CPU",
           kinds[1], resumedOf(resuming, kinds[1]));
    tlsRow("EAN lookup, a connection per request, https resuming a TLS 1.3 session: p50, server CPU",
           kinds[2], resumedOf(resuming13, kinds[2]));
    tlsRow("EAN lookup, a connection per request, https full handshake each time (TLS 1.2): p50, server CPU",
           kinds[3], "");
}

QString backendProgram() {
    // The environment variable's path is used as given; otherwise the server binary is looked for
    // next to this program.
    return qEnvironmentVariableIsSet("FENNAQUIST_BACKEND_BIN")
               ? qEnvironmentVariable("FENNAQUIST_BACKEND_BIN")
               : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fennaquist-backend"));
}

// Only the till's way over http and https, for repeated runs.
int runTillWay() {
    QTemporaryDir dir;
    std::printf("load average before: %s\n\n", loadAverage().c_str());
    // backend is declared after dir, so it is destroyed before the temporary folder that holds its
    // data is removed.
    Backend backend(backendProgram(), dir.filePath(QStringLiteral("data")), true);
    Connection c(backend.port());
    const std::string cashier = login(c, "kasse@fennaquist.example", "demo-kasse-2026");
    const std::string measured = lookupPath(kMeasuredEan);
    // One checked lookup runs before the table, so a wrong EAN or login fails before any timing
    // starts.
    checked(c.send("GET", measured, cashier), "lookup");
    std::printf("| measure | fennaquist-backend | reference in the same run |\n|---|---|---|\n");
    tillWayRows(backend, measured, cashier);
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    return 0;
}

int runBenchmark(int products) {
    const QString program = backendProgram();
    QTemporaryDir dir;
    std::printf("load average before: %s\n\n", loadAverage().c_str());
    Backend backend(program, dir.filePath(QStringLiteral("data")), true);
    Connection c(backend.port());
    const std::string cashier = login(c, "kasse@fennaquist.example", "demo-kasse-2026");
    const std::string admin = login(c, "admin@fennaquist.example", "demo-admin-2026");
    const std::string measured = lookupPath(kMeasuredEan);
    const Connection::Reply sample = c.send("GET", measured, cashier);
    checked(sample, "lookup");

    // The reference server answers with the lookup's own body.
    QFile bodyFile(dir.filePath(QStringLiteral("body.json")));
    if (!bodyFile.open(QIODevice::WriteOnly))
        fail("cannot write the reference body");
    bodyFile.write(QByteArray::fromStdString(sample.body));
    bodyFile.close();
    QProcess reference;
    // Starts this same executable again with --reference-server, which main routes to
    // runReferenceServer.
    reference.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--reference-server"), bodyFile.fileName()});
    if (!reference.waitForReadyRead(10000))
        fail("the reference server did not start");
    // The child's first stdout line is its port. Text that is not a number becomes 0 through
    // toUInt.
    const quint16 referencePort = static_cast<quint16>(reference.readLine().trimmed().toUInt());

    std::printf("| measure | fennaquist-backend | reference in the same run |\n|---|---|---|\n");
    const auto lookup = [&](Connection& conn, int, int) {
        if (conn.send("GET", measured, cashier).status != 200)
            fail("lookup failed");
    };
    for (const int connections : {1, 4, 20}) {
        // 3000 requests with 1 connection, 6000 with 4 and 20, which is 1500 and 300 per
        // connection.
        const int total = connections == 1 ? 3000 : 6000;
        const Load server = runLoad(backend.port(), connections, total, lookup);
        const Load ref = runLoad(referencePort, connections, total, lookup);
        const std::string name = "EAN lookup, " + std::to_string(connections) + " connection" +
                                 (connections == 1 ? "" : "s") + ": req/s, p50, p99";
        // The ratio is server throughput over reference throughput; for example, 8000/s against
        // 20000/s gives 0.40.
        row(name.c_str(), fmt("%.0f/s, %.2f ms, %.2f ms", server.perSecond, server.p50, server.p99),
            fmt("minimal server %.0f/s, %.2f ms, %.2f ms", ref.perSecond, ref.p50, ref.p99) +
                fmt(" (ratio %.2f)", server.perSecond / ref.perSecond));
    }
    // kill is followed by waitForFinished, so the child is reaped before the later measurements.
    reference.kill();
    reference.waitForFinished();

    tillWayRows(backend, measured, cashier);

    // A lone till's lookups with the reader threads off beside the default, in turns so that both see
    // the same load.
    {
        QTemporaryDir offDir;
        // The second server gets its own temporary folder and its own cashier login; its lookups
        // are timed against the first server's in alternating blocks.
        Backend off(program, offDir.filePath(QStringLiteral("data")), false, 0);
        Connection o(off.port());
        const std::string offCashier = login(o, "kasse@fennaquist.example", "demo-kasse-2026");
        std::vector<double> withReaders;
        std::vector<double> without;
        const auto one = [](quint16 port, const std::string& path, const std::string& token) {
            const Clock::time_point t0 = Clock::now();
            if (oneShot(port, "GET", path, token).status != 200)
                fail("lookup failed");
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        std::string turns;
        // Six turns of 300 one-shot lookups per server. Each turn's pair of p50s goes into the
        // reference column, and the overall p50s span 1800 lookups each.
        for (int turn = 0; turn < 6; ++turn) {
            std::vector<double> a, b;
            for (int i = 0; i < 300; ++i)
                a.push_back(one(backend.port(), measured, cashier));
            for (int i = 0; i < 300; ++i)
                b.push_back(one(off.port(), measured, offCashier));
            turns += (turn ? ", " : "") + fmt("%.3f/%.3f", percentile(a, 0.5), percentile(b, 0.5));
            withReaders.insert(withReaders.end(), a.begin(), a.end());
            without.insert(without.end(), b.begin(), b.end());
        }
        row("EAN lookup, lone till, a connection per request: p50 with the default reader threads / without",
            fmt("%.3f ms / %.3f ms", percentile(withReaders, 0.5), percentile(without, 0.5)),
            "per turn of 300: " + turns);
    }

    const Json demoCount =
        checked(c.send("GET", "/api/collections/products/records?perPage=1", cashier), "count");
    // totalItems from a one-row listing gives the demo's product count before anything is added;
    // the size rows report it later.
    const int demoProducts = demoCount["totalItems"].get<int>();
    // These p50s are taken on the demo data alone and compared with the same requests after the
    // generated products are added.
    const double lookupSmall = p50Of(c, cashier, measured);
    const double absentSmall = p50Of(c, cashier, lookupPath(kAbsentEan));
    const double searchSmall = p50Of(c, cashier, nameSearchPath("wasser"), 200);
    const double tssEmpty = tssStartP50(c, cashier);

    // Payments: a product of our own and a card whose group can pay for every round.
    addRecords(c, admin, "products",
               Json::array({Json{{"name", "Bench-Artikel"},
                                 {"price_gross_cents", 100},
                                 {"vat", 19},
                                 {"ean", 4999999999991LL},
                                 {"internal_product_no", "999991"},
                                 {"special_type", "none"},
                                 {"stock", 1000000},
                                 {"is_active", true}}}));
    // Takes the first active card that has a group; its code names the payment route and its group
    // gets the top-up.
    const Json cards =
        checked(c.send("GET",
                       "/api/collections/payment_cards/records?perPage=1&filter=" +
                           encoded(QStringLiteral("is_active = true && associated_group != ''")),
                       admin),
                "cards");
    const std::string cardCode = cards["items"][0]["code"].get<std::string>();
    // A deposit of 1,000,000,000 cents to the card's group covers every 100-cent payment of the
    // run.
    addRecords(c, admin, "account_transactions",
               Json::array({Json{{"group", cards["items"][0]["associated_group"]},
                                 {"amount_cents", 1000000000},
                                 {"type", "deposit"},
                                 {"note", "Benchmark"}}}));
    // cart is sent as a JSON string nested in the body. tss_id stays empty for the booking rate,
    // and tillSale fills it from its TSS start.
    const std::string payment = Json{
        {"cart",
         Json::array({Json{{"ean", 4999999999991LL}, {"internalProductCode", "999991"}, {"amount", 1}}})
             .dump()},
        {"expectedGrossTotal", "1.00"},
        {"tss_id", ""}}.dump();
    const auto pay = [&](Connection& conn, int, int) {
        const Connection::Reply r =
            conn.send("POST", "/api/fennaquist/payment/" + cardCode, cashier, payment);
        if (r.status != 200)
            fail("payment: HTTP " + std::to_string(r.status) + " " + r.body);
    };
    // 300 payments from 1 client, then 75 from each of 4 clients; 5 more per connection run as
    // untimed warm-up.
    const Load sequential = runLoad(backend.port(), 1, 300, pay);
    const Load parallel = runLoad(backend.port(), 4, 300, pay);
    const double bare = bareTransactionsPerSecond(dir.path(), 1000);
    row("card payments on kept-alive connections, no TSS start (the booking rate), sequential: payments/s, "
        "p50",
        fmt("%.0f/s, %.2f ms", sequential.perSecond, sequential.p50),
        fmt("bare SQLite WAL+FULL %.0f tx/s", bare));
    row("the same, 4 clients: payments/s, p99", fmt("%.0f/s, %.2f ms", parallel.perSecond, parallel.p99), "");

    // The till's way: TSS start, then the payment, each on a connection of its own, the payment with
    // its idempotency key. Every sale's invoice is watched for until it is on disk.
    const std::string paymentPath = "/api/fennaquist/payment/" + cardCode;
    // Maps each purchase id to the moment its answer arrived. The lock is needed because sale
    // threads add entries while the watcher takes them out.
    std::mutex answeredLock;
    std::map<std::string, Clock::time_point> answered;
    std::atomic<int> sold{0};
    // One sale: a TSS start under a new request id, then the payment carrying that TSS id, with
    // the same request id as idempotency key. Each request goes on a connection of its own.
    const auto tillSale = [&](Connection&, int, int) {
        const std::string requestId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const Json tss =
            checked(oneShot(backend.port(), "GET", "/api/fennaquist/tss/" + requestId + "/start", cashier),
                    "TSS start");
        Json body = Json::parse(payment);
        body["tss_id"] = tss["tss_id"];
        const Connection::Reply r = oneShot(backend.port(), "POST", paymentPath, cashier, body.dump(),
                                            "Idempotency-Key: " + requestId + "\r\n");
        // The time is taken right after the reply is read and before it is parsed, so the invoice
        // lag starts at the answer.
        const Clock::time_point at = Clock::now();
        const Json paid = checked(r, "payment");
        const std::lock_guard<std::mutex> guard(answeredLock);
        answered.emplace(paid["purchase_id"].get<std::string>(), at);
        ++sold;
    };
    // 35 sales (5 warm-up, 30 timed) produce invoices from which the invoice folder can be found.
    runLoad(backend.port(), 1, 30, tillSale);
    // Where the invoices land: the folder of the first sale's files.
    QString invoiceRoot;
    // std::map orders ids as strings, so this is the smallest purchase id, whichever sale made it.
    const QString firstSale = QString::fromStdString(answered.begin()->first);
    // Searches the data folder recursively for a directory named after that id and takes its
    // parent as the root for all invoices. It retries every 10 ms, up to 500 times (about 5 s).
    for (int wait = 0; wait < 500 && invoiceRoot.isEmpty(); ++wait) {
        QDirIterator it(dir.filePath(QStringLiteral("data")), {firstSale}, QDir::Dirs,
                        QDirIterator::Subdirectories);
        if (it.hasNext())
            invoiceRoot = QFileInfo(it.next()).path();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (invoiceRoot.isEmpty())
        fail("no invoice appeared");
    // Runs sales while a watcher notes when each sale's invoice file appears.
    const auto withInvoiceLags = [&](int clients, int sales, std::vector<double>* lags) {
        // sold is reset so the check below covers this run only, warm-up sales included.
        sold = 0;
        std::atomic<bool> paying{true};
        std::thread watcher([&] {
            std::map<std::string, Clock::time_point> waiting;
            const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
            for (;;) {
                // done is read before the drain. paying turns false only after runLoad has joined
                // every sale, so a drain that follows a true done holds every answered sale and
                // none is missed.
                const bool done = !paying.load();
                {
                    const std::lock_guard<std::mutex> guard(answeredLock);
                    waiting.insert(answered.begin(), answered.end());
                    answered.clear();
                }
                for (auto it = waiting.begin(); it != waiting.end();) {
                    const QDir sale(invoiceRoot + QLatin1Char('/') + QString::fromStdString(it->first));
                    // A sale counts as on disk once its folder holds a .pdf; the lag runs from its
                    // answer to this poll, with 1 ms steps.
                    if (sale.exists() && !sale.entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty()) {
                        lags->push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
                        it = waiting.erase(it);
                    } else {
                        ++it;
                    }
                }
                // The watcher stops once paying has ended and nothing is waiting, or after 120 s.
                // Sales still waiting then are missing from lags, and the count check below fails.
                if ((done && waiting.empty()) || Clock::now() > giveUp)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const Load load = runLoad(backend.port(), clients, sales, tillSale);
        paying = false;
        watcher.join();
        // Each client's warm-up sales count too.
        if (static_cast<int>(lags->size()) != sold.load())
            fail("invoices missing: " + std::to_string(sold.load() - static_cast<int>(lags->size())));
        return load;
    };
    // The first sales' invoices are done before the runs below, so that those start with none waiting.
    for (int wait = 0; wait < 3000 && !answered.empty(); ++wait) {
        for (auto it = answered.begin(); it != answered.end();) {
            const QDir sale(invoiceRoot + QLatin1Char('/') + QString::fromStdString(it->first));
            it = sale.exists() && !sale.entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty()
                     ? answered.erase(it)
                     : std::next(it);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    answered.clear();
    std::vector<double> lagSequential;
    const Load tillSequential = withInvoiceLags(1, 300, &lagSequential);
    std::vector<double> lagParallel;
    const Load tillParallel = withInvoiceLags(4, 500, &lagParallel);
    row("the till's way (TSS start + payment, a connection per request), sequential: sales/s, p50",
        fmt("%.0f/s, %.2f ms", tillSequential.perSecond, tillSequential.p50),
        fmt("×%.2f the booking rate", tillSequential.perSecond / sequential.perSecond));
    row("the till's way, 4 tills: sales/s, p99",
        fmt("%.0f/s, %.2f ms", tillParallel.perSecond, tillParallel.p99),
        fmt("×%.2f the booking rate with 4 clients", tillParallel.perSecond / parallel.perSecond));
    // The floor of those lags: a file of an invoice's size that this program writes itself on another
    // thread (replaced in one step, as the server stores its files), noticed by the same polling.
    std::vector<double> lagFloor;
    {
        // 100 rounds, each writing an 8 KiB file into a new folder floor/i.
        const QByteArray bytes(8 * 1024, 'x');
        for (int i = 0; i < 100; ++i) {
            const QString folder = dir.filePath(QStringLiteral("floor/%1").arg(i));
            const Clock::time_point at = Clock::now();
            // QSaveFile writes to a temporary file and renames it on commit, so floor.pdf appears
            // in one step. The main thread polls every 1 ms, as the watcher does.
            std::thread writer([&] {
                QDir().mkpath(folder);
                QSaveFile file(folder + QStringLiteral("/floor.pdf"));
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                    fail("floor file not written");
            });
            for (;;) {
                const QDir sale(folder);
                if (sale.exists() && !sale.entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The lag runs from just before the writer thread starts until the file is seen; the
            // writer is joined after that.
            lagFloor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
            writer.join();
        }
    }
    const std::string lagFloorText =
        fmt("floor: a file this program writes itself, seen the same way: %.1f ms, %.1f ms",
            percentile(lagFloor, 0.5), percentile(lagFloor, 1.0));
    row("answer → invoice on disk, the till's way, sequential: p50, max",
        fmt("%.0f ms, %.0f ms", percentile(lagSequential, 0.5), percentile(lagSequential, 1.0)),
        lagFloorText);
    row("answer → invoice on disk, 4 tills, 500 sales: p50, max",
        fmt("%.0f ms, %.0f ms", percentile(lagParallel, 0.5), percentile(lagParallel, 1.0)), lagFloorText);

    addRecords(c, admin, "products", generatedProducts(products));
    // The total counts demo products, generated products and the one benchmark product.
    const int total = demoProducts + products + 1;
    const double lookupLarge = p50Of(c, cashier, measured);
    const double absentLarge = p50Of(c, cashier, lookupPath(kAbsentEan));
    const double searchLarge = p50Of(c, cashier, nameSearchPath("wasser"), 200);
    const std::string sizes = std::to_string(demoProducts) + " → " + std::to_string(total) + " products";
    // For example, 0.40 ms before and 0.50 ms after reads ×1.25.
    row(("EAN lookup p50, " + sizes).c_str(),
        fmt("%.2f → %.2f ms (×%.2f)", lookupSmall, lookupLarge, lookupLarge / lookupSmall), "");
    row(("absent EAN p50, " + sizes).c_str(),
        fmt("%.2f → %.2f ms (×%.2f)", absentSmall, absentLarge, absentLarge / absentSmall), "");
    row(("name search `name ~ 'wasser'` p50, " + sizes).c_str(),
        fmt("%.2f → %.2f ms", searchSmall, searchLarge), "");

    Json sales = Json::array();
    // 10,000 finished sales with transaction numbers 100000 to 109999 and signature counters from
    // 300000 in steps of 3.
    for (int i = 0; i < kSales; ++i) {
        sales.push_back(Json{{"request_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                             {"state", "finished"},
                             {"device_data", Json{{"transaction_number", 100000 + i},
                                                  {"signature_counter", 300000 + 3 * i}}}});
    }
    addRecords(c, admin, "tss_transactions", sales);
    const double tssFull = tssStartP50(c, cashier);
    row("TSS start p50, 0 → 10,000 stored sales", fmt("%.2f → %.2f ms", tssEmpty, tssFull), "");

    // Deposit sums: 40 groups, 500 purchases each, every cart with a deposit paid and one given back.
    Json groups = Json::array();
    for (int g = 0; g < 40; ++g)
        groups.push_back(Json{{"name", "Pfandgruppe " + std::to_string(g)}});
    checked(c.send("POST", "/api/fennaquist/test/records/groups", admin, Json{{"records", groups}}.dump()),
            "groups");
    // The new groups are fetched back by name to learn their ids; perPage=1000 covers all 40 in
    // one page.
    const Json created = checked(c.send("GET",
                                        "/api/collections/groups/records?perPage=1000&filter=" +
                                            encoded(QStringLiteral("name ~ 'Pfandgruppe'")),
                                        admin),
                                 "group list");
    Json groupIds = Json::array();
    for (const Json& item : created["items"])
        groupIds.push_back(item["id"]);
    // A line with negative cents is marked as a return, so in the cart below only the -15 deposit
    // line is one.
    const auto line = [](const char* type, int cents) {
        return Json{{"product", "benchproduct001"}, {"name", "Mineralwasser 0,7 l"},
                    {"special_type", type},         {"amount", 1},
                    {"unit_price_cents", cents},    {"vat", 19},
                    {"total_cents", cents},         {"is_return", cents < 0}};
    };
    // The lines add up to 84 + 15 + 129 + 15 - 15 = 228, the purchases' total_cents.
    const Json cart = Json::array(
        {line("", 84), line("deposit", 15), line("", 129), line("deposit", 15), line("deposit", -15)});
    Json purchases = Json::array();
    // Purchases go to groups round-robin by i % 40, 500 per group. They are sent 1000 to a
    // request, 20 requests in all.
    for (int i = 0; i < 20000; ++i)
        purchases.push_back(Json{{"group", groupIds[static_cast<size_t>(i) % groupIds.size()]},
                                 {"payment_method", "card"},
                                 {"total_cents", 228},
                                 {"cart", cart}});
    addRecords(c, admin, "purchases", purchases, 1000);
    const std::string deposits = Json{{"group_ids", groupIds}}.dump();
    std::vector<double> depositTimes;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point t0 = Clock::now();
        const Json sums =
            checked(c.send("POST", "/api/fennaquist/deposit-transactions/", admin, deposits), "deposit sums");
        depositTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Each purchase is expected to add 30 cents, 600,000 over 20,000; any other sum fails the
        // run.
        if (sums["deposit_total_cents"].get<qint64>() != 20000LL * 30)
            fail("deposit sums: " + sums.dump());
    }
    // Health from a second connection while deposit sums keep the first one busy.
    std::atomic<bool> summing{true};
    // Keeps deposit sums running on a connection of its own until the health timings end.
    std::thread summer([&] {
        Connection d(backend.port());
        while (summing.load())
            checked(d.send("POST", "/api/fennaquist/deposit-transactions/", admin, deposits), "deposit sums");
    });
    Connection h(backend.port());
    std::vector<double> healthTimes;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point t0 = Clock::now();
        // The health requests carry no token.
        checked(h.send("GET", "/api/health"), "health");
        healthTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // After the flag is cleared, the summer finishes its current request and leaves its loop
    // before the join.
    summing.store(false);
    summer.join();
    row("deposit sums, 40 groups over 20,000 purchases: p50, p99",
        fmt("%.2f ms, %.2f ms", percentile(depositTimes, 0.5), percentile(depositTimes, 0.99)), "");
    row("/api/health while deposit sums run: p50, p99",
        fmt("%.2f ms, %.2f ms", percentile(healthTimes, 0.5), percentile(healthTimes, 0.99)), "");
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Reference-server mode runs outside the try and returns runReferenceServer's exit code
    // directly.
    if (args.size() == 3 && args[1] == QLatin1String("--reference-server"))
        return runReferenceServer(args[2]);
    try {
        if (args.size() == 2 && args[1] == QLatin1String("--till-way"))
            return runTillWay();
        // A product count that is not a number becomes 0 through toInt, so no generated products
        // are added.
        return runBenchmark(args.size() > 1 ? args[1].toInt() : kDefaultProducts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_backend: %s\n", e.what());
        return 1;
    }
}
