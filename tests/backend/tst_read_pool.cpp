// The running fennaquist-backend with its reader threads: record reads answered beside a stream of
// card payments each show one whole booking, a read sent after a write's answer sees the write, and
// the answers of one pipelined connection come in the order of its requests.

#include "support/raw_connection.h"
#include "support/test_backend.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kInitialStock = 100000;
constexpr int kPayments = 40;
constexpr int kReaders = 4;
const QByteArray kEan = "4999999999991";

struct Reply {
    int status = 0;
    QJsonObject json;
};

// One HTTP response taken off the front of what a raw connection received; false while incomplete.
bool takeResponse(QByteArray& received, int* status, QByteArray* body) {
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QByteArray head = received.left(headEnd);
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    if (received.size() < headEnd + 4 + length)
        return false;
    *status = head.mid(9, 3).toInt();
    *body = received.mid(headEnd + 4, length);
    received.remove(0, headEnd + 4 + length);
    return true;
}

} // namespace

class TestReadPool : public QObject {
    Q_OBJECT

private:
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{
        true, {QStringLiteral("--test-hooks")}, {QStringLiteral("FENNAQUIST_READ_THREADS=3")}}};
    QNetworkAccessManager m_writes;
    QNetworkAccessManager m_reads;
    QString m_admin;
    QString m_cashier;
    QString m_product;
    QString m_cardCode;

    QNetworkRequest requestFor(const QString& path, const QString& token) const {
        QNetworkRequest request(QUrl(m_server.url() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", token.toLatin1());
        return request;
    }

    // Sends without waiting; done gets the answer.
    static void send(QNetworkAccessManager& nam, const QNetworkRequest& request, const QByteArray& method,
                     const QByteArray& body, std::function<void(const Reply&)> done) {
        QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
        connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
            Reply out;
            out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.json = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            done(out);
        });
    }

    // Sends and waits for the answer (status 0 when none came).
    Reply call(QNetworkAccessManager& nam, const QByteArray& method, const QString& path,
               const QString& token, const QByteArray& body = QByteArray()) {
        Reply out;
        bool finished = false;
        send(nam, requestFor(path, token), method, body, [&](const Reply& r) {
            out = r;
            finished = true;
        });
        if (!QTest::qWaitFor([&] { return finished; }, 30000))
            qWarning("no answer to %s %s", method.constData(), qPrintable(path));
        return out;
    }

    static QByteArray compact(const QJsonObject& json) {
        return QJsonDocument(json).toJson(QJsonDocument::Compact);
    }

    QString login(const fqtest::DemoLogin& who) {
        const Reply r =
            call(m_writes, "POST", QStringLiteral("/api/collections/users/auth-with-password"), {},
                 compact({{QStringLiteral("identity"), QString::fromUtf8(who.email)},
                          {QStringLiteral("password"), QString::fromUtf8(who.password)}}));
        return r.json.value(QStringLiteral("token")).toString();
    }

    QJsonArray createRecords(const QString& collection, const QJsonArray& records) {
        const Reply r = call(m_writes, "POST", QStringLiteral("/api/fennaquist/test/records/") + collection,
                             m_admin, compact({{QStringLiteral("records"), records}}));
        return r.json.value(QStringLiteral("items")).toArray();
    }

    QByteArray paymentBody() const {
        const QJsonArray cart{QJsonObject{{QStringLiteral("ean"), kEan.toLongLong()},
                                          {QStringLiteral("internalProductCode"), QStringLiteral("999991")},
                                          {QStringLiteral("amount"), 1}}};
        return QJsonDocument(
                   QJsonObject{{QStringLiteral("cart"),
                                QString::fromUtf8(QJsonDocument(cart).toJson(QJsonDocument::Compact))},
                               {QStringLiteral("expectedGrossTotal"), QStringLiteral("1.00")},
                               {QStringLiteral("tss_id"), QString()}})
            .toJson(QJsonDocument::Compact);
    }

    Reply pay() {
        return call(m_writes, "POST", QStringLiteral("/api/fennaquist/payment/") + m_cardCode, m_cashier,
                    paymentBody());
    }

    QString productPath() const { return QStringLiteral("/api/collections/products/records/") + m_product; }

    qint64 storedStock() {
        const Reply r = call(m_reads, "GET", productPath(), m_cashier);
        return r.status == 200 ? r.json.value(QStringLiteral("stock")).toInteger(-1) : -1;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = login(fqtest::kDemoAdmin);
        m_cashier = login(fqtest::kDemoCashier);
        QVERIFY(!m_admin.isEmpty() && !m_cashier.isEmpty());
        const QJsonArray products = createRecords(
            QStringLiteral("products"),
            QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Lesetest-Artikel")},
                                   {QStringLiteral("price_gross_cents"), 100},
                                   {QStringLiteral("vat"), 19},
                                   {QStringLiteral("ean"), kEan.toLongLong()},
                                   {QStringLiteral("internal_product_no"), QStringLiteral("999991")},
                                   {QStringLiteral("special_type"), QStringLiteral("none")},
                                   {QStringLiteral("stock"), kInitialStock},
                                   {QStringLiteral("is_active"), true}}});
        QCOMPARE(products.size(), 1);
        m_product = products[0].toObject().value(QStringLiteral("id")).toString();

        const Reply cards = call(m_reads, "GET",
                                 QStringLiteral("/api/collections/payment_cards/records?perPage=1&filter=") +
                                     QString::fromUtf8(QUrl::toPercentEncoding(
                                         QStringLiteral("is_active = true && associated_group != ''"))),
                                 m_admin);
        const QJsonObject card = cards.json.value(QStringLiteral("items")).toArray().at(0).toObject();
        m_cardCode = card.value(QStringLiteral("code")).toString();
        QVERIFY(!m_cardCode.isEmpty());
        createRecords(
            QStringLiteral("account_transactions"),
            QJsonArray{QJsonObject{{QStringLiteral("group"), card.value(QStringLiteral("associated_group"))},
                                   {QStringLiteral("amount_cents"), 100000000},
                                   {QStringLiteral("type"), QStringLiteral("deposit")},
                                   {QStringLiteral("note"), QStringLiteral("Lesetest")}}});
    }

    // The product's stock movements with the product expanded, in one answer: each payment lowers the
    // stock and adds a movement in one booking, so every answer (its items, its expanded products and
    // its count, read one after another) shows both or neither, however reads and payments interleave.
    void readsBesidePaymentsSeeWholeBookings() {
        const qint64 before = storedStock();
        QVERIFY(before > 0);
        const QString path =
            QStringLiteral("/api/collections/stock_movements/records?perPage=500&expand=product&filter=") +
            QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("product = '%1'").arg(m_product)));
        int paid = 0;
        int reads = 0;
        bool paying = true;
        QStringList faults;
        std::function<void()> payNext = [&] {
            send(m_writes, requestFor(QStringLiteral("/api/fennaquist/payment/") + m_cardCode, m_cashier),
                 "POST", paymentBody(), [&](const Reply& r) {
                     if (r.status != 200)
                         faults.append(QStringLiteral("payment: HTTP %1").arg(r.status));
                     if (++paid < kPayments && faults.isEmpty())
                         payNext();
                     else
                         paying = false;
                 });
        };
        std::function<void()> readNext = [&] {
            send(m_reads, requestFor(path, m_admin), "GET", {}, [&](const Reply& r) {
                ++reads;
                const QJsonArray items = r.json.value(QStringLiteral("items")).toArray();
                const qint64 total = r.json.value(QStringLiteral("totalItems")).toInteger(-1);
                qint64 moved = 0;
                QSet<qint64> stocks;
                for (const QJsonValue& item : items) {
                    const QJsonObject movement = item.toObject();
                    moved += movement.value(QStringLiteral("quantity")).toInteger();
                    stocks.insert(movement.value(QStringLiteral("expand"))
                                      .toObject()
                                      .value(QStringLiteral("product"))
                                      .toObject()
                                      .value(QStringLiteral("stock"))
                                      .toInteger(-1));
                }
                const bool whole =
                    stocks.isEmpty() || (stocks.size() == 1 && *stocks.begin() - moved == kInitialStock);
                if (r.status != 200 || total != items.size() || !whole)
                    faults.append(QStringLiteral("read: HTTP %1, %2 of %3 movements, sum %4, stocks %5")
                                      .arg(r.status)
                                      .arg(items.size())
                                      .arg(total)
                                      .arg(moved)
                                      .arg(stocks.size()));
                if (paying)
                    readNext();
            });
        };
        payNext();
        for (int i = 0; i < kReaders; ++i)
            readNext();
        QTRY_VERIFY_WITH_TIMEOUT(!paying, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(m_reads.findChildren<QNetworkReply*>().isEmpty(), 30000);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QCOMPARE(paid, kPayments);
        QVERIFY(reads >= kReaders);
        QCOMPARE(storedStock(), before - kPayments);
    }

    // The answer to a payment goes out after its commit, so a read sent after it, on any connection
    // and so on any reader thread, sees the booking.
    void readAfterWriteSeesIt() {
        const qint64 before = storedStock();
        for (int i = 1; i <= 20; ++i) {
            QCOMPARE(pay().status, 200);
            QCOMPARE(storedStock(), before - i);
        }
    }

    // A read is never answered on the thread that books payments, not even when its connection is
    // the only one open (a till closes its connection after every request, so that is the usual case).
    void loneReadRunsOnAReader() {
        m_reads.clearConnectionCache();
        m_writes.clearConnectionCache();
        fqtest::RawConnection lone(static_cast<quint16>(QUrl(m_server.url()).port()));
        lone.send("GET /api/fennaquist/test/read-thread HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  "Authorization: " +
                  m_admin.toLatin1() + "\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(lone.isClosed(), 30000);
        QCOMPARE(lone.status(), 200);
        QByteArray received = lone.received();
        int status = 0;
        QByteArray body;
        QVERIFY(takeResponse(received, &status, &body));
        const QString thread =
            QJsonDocument::fromJson(body).object().value(QStringLiteral("thread")).toString();
        QVERIFY2(thread.startsWith(QStringLiteral("reader ")), qPrintable(thread));
    }

    // Reads, a payment and main-thread routes sent at once on one connection: the answers come in
    // request order, and the reads after the payment see it while the ones before it do not. A HEAD
    // read that asks to close gets its head without a body, and then the connection closes; the same
    // with the connection alone and beside a second one.
    void pipelinedAnswersKeepOrder_data() {
        QTest::addColumn<bool>("secondConnection");
        QTest::newRow("alone") << false;
        QTest::newRow("beside a second connection") << true;
    }

    void pipelinedAnswersKeepOrder() {
        QFETCH(bool, secondConnection);
        const qint64 before = storedStock();
        // The test's own kept-alive connections go; a second one stays open only where asked for.
        m_reads.clearConnectionCache();
        m_writes.clearConnectionCache();
        std::unique_ptr<fqtest::RawConnection> other;
        if (secondConnection) {
            other =
                std::make_unique<fqtest::RawConnection>(static_cast<quint16>(QUrl(m_server.url()).port()));
            QTRY_VERIFY(other->isConnected());
        }
        const QByteArray auth = "Authorization: " + m_cashier.toLatin1() + "\r\n";
        const QByteArray view =
            "GET " + productPath().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
        const QByteArray list =
            "GET /api/collections/products/records?perPage=1&filter=" +
            QUrl::toPercentEncoding(QStringLiteral("ean = %1").arg(QString::fromLatin1(kEan))) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
        const QByteArray health = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const QByteArray missing =
            "GET /api/collections/products/records/xxxxxxxxxxxxxxx HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth +
            "\r\n";
        const QByteArray body = paymentBody();
        const QByteArray payment = "POST /api/fennaquist/payment/" + m_cardCode.toLatin1() +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                   auth + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                                   body;

        fqtest::RawConnection connection(static_cast<quint16>(QUrl(m_server.url()).port()));
        QTRY_VERIFY(connection.isConnected());
        // Last, a HEAD read that closes the connection: its head, without the body, and then the close.
        const QByteArray headClose = "HEAD " + productPath().toLatin1() +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + auth + "\r\n";
        connection.send(view + list + missing + view + payment + view + health + list + view + headClose);
        QTRY_VERIFY_WITH_TIMEOUT(connection.isClosed(), 30000);
        QCOMPARE(connection.responses(), 10);

        QByteArray received = connection.received();
        std::vector<std::pair<int, QJsonObject>> answers;
        int status = 0;
        QByteArray answer;
        for (int i = 0; i < 9 && takeResponse(received, &status, &answer); ++i)
            answers.emplace_back(status, QJsonDocument::fromJson(answer).object());
        QCOMPARE(answers.size(), 9u);
        QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(received.contains("\r\nConnection: close\r\n"));
        QVERIFY(received.contains("\r\nContent-Length: "));
        QVERIFY(received.endsWith("\r\n\r\n"));
        const auto stockOf = [](const QJsonObject& json) {
            const QJsonArray items = json.value(QStringLiteral("items")).toArray();
            return (items.isEmpty() ? json : items.at(0).toObject())
                .value(QStringLiteral("stock"))
                .toInteger(-1);
        };
        const std::vector<std::pair<int, qint64>> expected{
            {200, before},     {200, before}, {404, -1},         {200, before},    {200, -1},
            {200, before - 1}, {200, -1},     {200, before - 1}, {200, before - 1}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(answers[i].first, expected[i].first);
            if (i == 4) // the payment's answer
                QVERIFY(!answers[i].second.value(QStringLiteral("purchase_id")).toString().isEmpty());
            else if (i == 6) // health
                QVERIFY(!answers[i].second.contains(QStringLiteral("stock")));
            else if (expected[i].second >= 0)
                QCOMPARE(stockOf(answers[i].second), expected[i].second);
        }
    }
};

QTEST_GUILESS_MAIN(TestReadPool)
#include "tst_read_pool.moc"
