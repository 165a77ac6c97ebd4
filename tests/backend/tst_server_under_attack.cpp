// The running fennaquist-backend attacked from many 127.0.0.x addresses at once (requests whose heads
// or bodies never finish, anonymous event streams in every slot) while a signed-in till at an address
// of its own keeps selling on a fresh connection per payment and opens its own event stream: every
// payment is booked and the till's stream hears the stock change of its own sales.

#include "support/raw_connection.h"
#include "support/test_backend.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QByteArray kEan = "4999999999992";
constexpr int kSales = 20;

using Connections = std::vector<std::unique_ptr<fqtest::RawConnection>>;

QHostAddress attacker(int index) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + index));
}

const QHostAddress kTill(QStringLiteral("127.0.0.200"));

QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& token,
                   const QByteArray& body = QByteArray()) {
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.isEmpty())
        out += "Authorization: " + token + "\r\n";
    if (!body.isEmpty() || method == "POST")
        out +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

QByteArray bodyOf(const QByteArray& received) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : received.mid(end + 4);
}

QByteArray compact(const QJsonObject& json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray clientIdOf(const QByteArray& received) {
    const qsizetype at = received.indexOf("\"clientId\":\"");
    return at < 0 ? QByteArray() : received.mid(at + 12, 40);
}

} // namespace

class TestServerUnderAttack : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<fqtest::TestBackend> m_server;
    quint16 m_port = 0;
    QByteArray m_admin;
    QByteArray m_cashier;
    QString m_cardCode;

    // One request on a connection of its own from the given address; the whole answer, or "" when the
    // server closed without one.
    QByteArray call(const QHostAddress& from, const QByteArray& method, const QByteArray& path,
                    const QByteArray& token, const QByteArray& body = QByteArray()) {
        fqtest::RawConnection connection(m_port, from);
        connection.send(request(method, path, token, body));
        if (!QTest::qWaitFor([&] { return connection.isClosed(); }, 60000))
            qWarning("no end of %s %s", method.constData(), path.constData());
        return connection.received();
    }

    static int statusOf(const QByteArray& received) {
        return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
    }

    QByteArray login(const fqtest::DemoLogin& who) {
        const QByteArray answer =
            call(kTill, "POST", "/api/collections/users/auth-with-password", {},
                 compact({{QStringLiteral("identity"), QString::fromUtf8(who.email)},
                          {QStringLiteral("password"), QString::fromUtf8(who.password)}}));
        return QJsonDocument::fromJson(bodyOf(answer))
            .object()
            .value(QStringLiteral("token"))
            .toString()
            .toUtf8();
    }

    QJsonArray createRecords(const QByteArray& collection, const QJsonArray& records) {
        const QByteArray answer = call(kTill, "POST", "/api/fennaquist/test/records/" + collection, m_admin,
                                       compact({{QStringLiteral("records"), records}}));
        return QJsonDocument::fromJson(bodyOf(answer)).object().value(QStringLiteral("items")).toArray();
    }

    QByteArray paymentBody() const {
        const QJsonArray cart{QJsonObject{{QStringLiteral("ean"), kEan.toLongLong()},
                                          {QStringLiteral("internalProductCode"), QStringLiteral("999992")},
                                          {QStringLiteral("amount"), 1}}};
        return compact(
            {{QStringLiteral("cart"), QString::fromUtf8(QJsonDocument(cart).toJson(QJsonDocument::Compact))},
             {QStringLiteral("expectedGrossTotal"), QStringLiteral("1.00")},
             {QStringLiteral("tss_id"), QString()}});
    }

    static void waitUntilSettled(const Connections& connections) {
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(connections.begin(), connections.end(),
                                             [](const auto& c) { return c->isConnected() || c->isClosed(); }),
                                 60000);
    }

    // Requests whose head (or, with a body, whose body) never finishes: 16 addresses × 64, which
    // are all the connections the server takes.
    static Connections unfinishedRequests(quint16 port, bool withBody) {
        Connections out;
        for (int address = 0; address < 16; ++address) {
            for (int i = 0; i < 64; ++i) {
                out.push_back(std::make_unique<fqtest::RawConnection>(port, attacker(address)));
                out.back()->send(withBody
                                     ? QByteArray("POST /api/realtime HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                                  "application/json\r\nContent-Length: 4000\r\n\r\n{\"cl")
                                     : QByteArray("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Slow: "));
            }
        }
        return out;
    }

    // Anonymous event streams, 40 addresses × 16, each subscribed without a login.
    void anonymousStreams(Connections& streams) {
        for (int address = 0; address < 40; ++address) {
            for (int i = 0; i < 16; ++i) {
                streams.push_back(std::make_unique<fqtest::RawConnection>(m_port, attacker(address)));
                streams.back()->get("/api/realtime");
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(streams.begin(), streams.end(),
                                             [](const auto& s) {
                                                 return s->isClosed() ||
                                                        s->received().contains("PB_CONNECT") ||
                                                        s->status() >= 400;
                                             }),
                                 60000);
        Connections subscribes;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i]->isClosed())
                continue;
            subscribes.push_back(std::make_unique<fqtest::RawConnection>(m_port, attacker(int(i / 16))));
            subscribes.back()->send(request("POST", "/api/realtime", {},
                                            "{\"clientId\":\"" + clientIdOf(streams[i]->received()) +
                                                "\",\"subscriptions\":[\"products\"]}"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(subscribes.begin(), subscribes.end(), [](const auto& s) { return s->isClosed(); }),
            60000);
        const auto subscribed = std::count_if(subscribes.begin(), subscribes.end(),
                                              [](const auto& s) { return statusOf(s->received()) == 204; });
        qInfo("anonymous streams: %zu opened, %lld subscribed", streams.size(), qlonglong(subscribed));
    }

private Q_SLOTS:
    void initTestCase() {
        m_server = std::make_unique<fqtest::TestBackend>(
            fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}});
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_port = static_cast<quint16>(QUrl(m_server->url()).port());
        m_admin = login(fqtest::kDemoAdmin);
        m_cashier = login(fqtest::kDemoCashier);
        QVERIFY(!m_admin.isEmpty() && !m_cashier.isEmpty());
        QCOMPARE(createRecords(
                     "products",
                     QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Lasttest-Artikel")},
                                            {QStringLiteral("price_gross_cents"), 100},
                                            {QStringLiteral("vat"), 19},
                                            {QStringLiteral("ean"), kEan.toLongLong()},
                                            {QStringLiteral("internal_product_no"), QStringLiteral("999992")},
                                            {QStringLiteral("special_type"), QStringLiteral("none")},
                                            {QStringLiteral("stock"), 100000},
                                            {QStringLiteral("is_active"), true}}})
                     .size(),
                 1);
        const QByteArray cards =
            call(kTill, "GET",
                 "/api/collections/payment_cards/records?perPage=1&filter=" +
                     QUrl::toPercentEncoding(QStringLiteral("is_active = true && associated_group != ''")),
                 m_admin);
        const QJsonObject card = QJsonDocument::fromJson(bodyOf(cards))
                                     .object()
                                     .value(QStringLiteral("items"))
                                     .toArray()
                                     .at(0)
                                     .toObject();
        m_cardCode = card.value(QStringLiteral("code")).toString();
        QVERIFY(!m_cardCode.isEmpty());
        createRecords(
            "account_transactions",
            QJsonArray{QJsonObject{{QStringLiteral("group"), card.value(QStringLiteral("associated_group"))},
                                   {QStringLiteral("amount_cents"), 100000000},
                                   {QStringLiteral("type"), QStringLiteral("deposit")},
                                   {QStringLiteral("note"), QStringLiteral("Lasttest")}}});
    }

    void tillKeepsSellingAndHearing_data() {
        QTest::addColumn<QString>("attack");
        QTest::newRow("heads never finished") << QStringLiteral("heads");
        QTest::newRow("bodies sent slowly") << QStringLiteral("bodies");
        QTest::newRow("anonymous subscribed streams") << QStringLiteral("streams");
    }

    void tillKeepsSellingAndHearing() {
        QFETCH(QString, attack);
        Connections attackers;
        if (attack == QLatin1String("streams"))
            anonymousStreams(attackers);
        else
            attackers = unfinishedRequests(m_port, attack == QLatin1String("bodies"));
        waitUntilSettled(attackers);
        if (QTest::currentTestFailed())
            return;

        // The till's event stream, opened under attack, subscribed with its login.
        fqtest::RawConnection stream(m_port, kTill);
        stream.get("/api/realtime");
        QTRY_VERIFY_WITH_TIMEOUT(stream.received().contains("PB_CONNECT") || stream.isClosed(), 30000);
        QVERIFY2(stream.received().contains("PB_CONNECT"), stream.received().left(300).constData());
        const QByteArray subscribed =
            call(kTill, "POST", "/api/realtime", m_cashier,
                 "{\"clientId\":\"" + clientIdOf(stream.received()) + "\",\"subscriptions\":[\"products\"]}");
        QCOMPARE(statusOf(subscribed), 204);

        // Sales, each on a fresh connection as the till sends them.
        std::vector<qint64> millis;
        const QByteArray body = paymentBody();
        for (int i = 0; i < kSales; ++i) {
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer =
                call(kTill, "POST", "/api/fennaquist/payment/" + m_cardCode.toLatin1(), m_cashier, body);
            millis.push_back(clock.elapsed());
            QVERIFY2(statusOf(answer) == 200, answer.left(300).constData());
        }
        // The stream hears the stock of the last sale's product.
        QTRY_VERIFY_WITH_TIMEOUT(stream.received().count("event:products") >= kSales, 30000);
        QVERIFY(!stream.isClosed());

        std::sort(millis.begin(), millis.end());
        qInfo("%s: %d sales by the signed-in till, median %lld ms, slowest %lld ms", qPrintable(attack),
              kSales, millis[millis.size() / 2], millis.back());
        attackers.clear();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(call(kTill, "GET", "/api/health", {})), 200, 30000);
    }
};

QTEST_GUILESS_MAIN(TestServerUnderAttack)
#include "tst_server_under_attack.moc"
