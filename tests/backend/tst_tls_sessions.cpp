// TLS under the server's one context, in process: a till's client that opens a connection per request
// resumes its session from the second request on (TLS 1.3 and 1.2), and the pinned certificate is
// checked on every connection: a server with another certificate at the same address cannot resume
// the session, shows its own certificate and gets nothing. TLS 1.2 only with forward-secret AEAD
// ciphers; the ticket keys are replaced every session lifetime.

#include "backend/common/clock.h"
#include "backend/common/json.h"
#include "backend/http/http_server.h"
#include "backend/http/router.h"
#include "backend/tls/tls_certificate.h"
#include "backend/tls/tls_context.h"
#include "pocketbase/auth_store.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/server_trust.h"
#include "support/wait_for.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCipher>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

using namespace backend;
using pocketbase::ServerTrust;

namespace {

PemPair makeCertificate() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return generateSelfSigned({QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}, now.addDays(-1),
                              now.addDays(30));
}

QSslConfiguration serverConfiguration(const PemPair& pair) {
    QSslConfiguration config;
    config.setLocalCertificate(QSslCertificate(pair.certificate, QSsl::Pem));
    config.setPrivateKey(QSslKey(pair.key, QSsl::Ec, QSsl::Pem));
    return config;
}

QByteArray fingerprintOf(const PemPair& pair) {
    return QSslCertificate(pair.certificate, QSsl::Pem).digest(QCryptographicHash::Sha256);
}

QByteArray largeBody() {
    QByteArray body;
    body.reserve(8 << 20);
    for (int i = 0; body.size() < (8 << 20); ++i)
        body += QByteArray::number(i) + ',';
    return body;
}

// The HTTP layer with two routes over TLS; counts the requests that reached them.
struct TlsHealthServer {
    Router router;
    HttpServer http;
    std::shared_ptr<TlsContext> tls;
    quint16 port = 0;
    int requests = 0;

    TlsHealthServer(const PemPair& pair, quint16 at = 0, ConnectionLimits limits = {})
        : http(router, HttpLimits{}, limits)
        , tls(std::make_shared<TlsContext>(serverConfiguration(pair))) {
        router.get(QStringLiteral("/api/health"), [this](Request&) {
            ++requests;
            return Response::json(200, Json{{"code", 200}});
        });
        // More than the kernel takes at once: the rest waits in the socket's buffer.
        router.get(QStringLiteral("/api/large"), [this](Request&) {
            ++requests;
            return Response::bytes(200, largeBody(), "application/octet-stream");
        });
        port = http.listenOn(QHostAddress(QHostAddress::LocalHost), at, tls);
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
};

// One request on a connection of its own, offering ticket, answered by the server of this thread (so
// nothing here blocks); the socket's configuration once the answer is in (its new ticket among it),
// or nothing when the connection failed.
std::optional<QSslConfiguration> oneRequest(quint16 port, QSsl::SslProtocol protocol,
                                            const QByteArray& ticket, const QString& ciphers = {}) {
    QSslSocket socket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(protocol);
    if (!ciphers.isEmpty())
        config.setCiphers(ciphers);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!ticket.isEmpty())
        config.setSessionTicket(ticket);
    socket.setSslConfiguration(config);
    QByteArray answer;
    QEventLoop loop;
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&socket] {
        socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(&socket, &QSslSocket::readyRead, &socket, [&] {
        answer += socket.readAll();
        if (answer.contains("\r\n\r\n{"))
            loop.quit();
    });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    loop.exec();
    if (!answer.startsWith("HTTP/1.1 200"))
        return std::nullopt;
    return socket.sslConfiguration();
}

// The network manager keeps a closed connection's TLS context for a moment and would hand it to a
// request sent right after (one that comes later gets a new one): this starts the next request on a
// new connection at once, as it is started after a pause.
void dropIdleConnections(pocketbase::PocketBase& client) {
    client.network()->clearConnectionCache();
}

} // namespace

class TestTlsSessions final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The till's own client, pinned: one full handshake, then every request resumes, in TLS 1.2 (the
    // server would speak TLS 1.3 with a client that offers it).
    void tillClientResumesFromTheSecondRequest() {
        const PemPair pair = makeCertificate();
        TlsHealthServer server(pair);
        QVERIFY(server.port != 0);
        pocketbase::AuthStore store({}, {}, {});
        pocketbase::PocketBase client(server.url(), &store);
        ServerTrust::of(client).setPinnedFingerprint(fingerprintOf(pair));
        QList<QSsl::SslProtocol> protocols;
        connect(client.network(), &QNetworkAccessManager::encrypted, this,
                [&](QNetworkReply* reply) { protocols.append(reply->sslConfiguration().sessionProtocol()); });
        for (int i = 0; i < 5; ++i) {
            fqtest::waitFor(client.send(QStringLiteral("/api/health")));
            dropIdleConnections(client);
        }
        QCOMPARE(protocols, QList<QSsl::SslProtocol>(5, QSsl::TlsV1_2));
        QCOMPARE(server.requests, 5);
        QCOMPARE(server.tls->fullHandshakes(), 1u);
        QCOMPARE(server.tls->resumedHandshakes(), 4u);
    }

    void ticketResumes_data() {
        QTest::addColumn<QSsl::SslProtocol>("protocol");
        QTest::addColumn<QSsl::SslProtocol>("negotiated");
        QTest::newRow("TLS 1.3") << QSsl::TlsV1_3 << QSsl::TlsV1_3;
        QTest::newRow("TLS 1.2") << QSsl::TlsV1_2 << QSsl::TlsV1_2;
        // A client that offers both gets the newer one.
        QTest::newRow("TLS 1.2 or later") << QSsl::TlsV1_2OrLater << QSsl::TlsV1_3;
    }

    // A client offering the ticket of an earlier connection resumes it, in either protocol; one that
    // offers none, or one the server never issued, does a full handshake and is still served.
    void ticketResumes() {
        QFETCH(QSsl::SslProtocol, protocol);
        QFETCH(QSsl::SslProtocol, negotiated);
        TlsHealthServer server(makeCertificate());
        const std::optional<QSslConfiguration> first = oneRequest(server.port, protocol, {});
        QVERIFY(first);
        QCOMPARE(first->sessionProtocol(), negotiated);
        QVERIFY(!first->sessionTicket().isEmpty());
        QVERIFY(oneRequest(server.port, protocol, first->sessionTicket()));
        QCOMPARE(server.tls->fullHandshakes(), 1u);
        QCOMPARE(server.tls->resumedHandshakes(), 1u);

        // No ticket, or another server's ticket, which cannot be opened here: a full handshake.
        QVERIFY(oneRequest(server.port, protocol, {}));
        TlsHealthServer other(makeCertificate());
        const std::optional<QSslConfiguration> foreign = oneRequest(other.port, protocol, {});
        QVERIFY(foreign && !foreign->sessionTicket().isEmpty());
        QVERIFY(oneRequest(server.port, protocol, foreign->sessionTicket()));
        QCOMPARE(server.tls->fullHandshakes(), 3u);
        QCOMPARE(server.tls->resumedHandshakes(), 1u);
        QCOMPARE(server.requests, 4);
    }

    void tls12TakesOnlyForwardSecretAeadCiphers_data() {
        QTest::addColumn<QString>("ciphers");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ECDHE, AES-GCM") << QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256") << true;
        QTest::newRow("ECDHE, ChaCha20-Poly1305") << QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305") << true;
        QTest::newRow("ECDHE, AES-CBC")
            << QStringLiteral("ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA") << false;
    }

    // A TLS 1.2 client gets a fresh ECDHE exchange and authenticated encryption, or no connection.
    void tls12TakesOnlyForwardSecretAeadCiphers() {
        QFETCH(QString, ciphers);
        QFETCH(bool, accepted);
        TlsHealthServer server(makeCertificate());
        const std::optional<QSslConfiguration> answer = oneRequest(server.port, QSsl::TlsV1_2, {}, ciphers);
        QCOMPARE(answer.has_value(), accepted);
        if (answer)
            QCOMPARE(answer->sessionCipher().name(), ciphers);
        QCOMPARE(server.requests, accepted ? 1 : 0);
    }

    void ticketKeysAreReplacedEachLifetime_data() {
        QTest::addColumn<QSsl::SslProtocol>("protocol");
        QTest::newRow("TLS 1.2") << QSsl::TlsV1_2;
        QTest::newRow("TLS 1.3") << QSsl::TlsV1_3;
    }

    // A ticket resumes while its key is current or the one before (then the client gets a ticket under
    // the current key); once two newer keys have come, it opens nothing and a full handshake follows.
    void ticketKeysAreReplacedEachLifetime() {
        QFETCH(QSsl::SslProtocol, protocol);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        Clock::Pinned clock(start);
        TlsHealthServer server(makeCertificate());
        const std::optional<QSslConfiguration> first = oneRequest(server.port, protocol, {});
        QVERIFY(first && !first->sessionTicket().isEmpty());
        const QByteArray oldTicket = first->sessionTicket();
        QVERIFY(oneRequest(server.port, protocol, oldTicket)); // same key
        QCOMPARE(server.tls->resumedHandshakes(), 1u);

        clock.set(start.addSecs(TlsContext::kSessionLifetimeSeconds + 60)); // a new key; the old still opens
        const std::optional<QSslConfiguration> renewed = oneRequest(server.port, protocol, oldTicket);
        QVERIFY(renewed);
        QCOMPARE(server.tls->resumedHandshakes(), 2u);
        const QByteArray newTicket = renewed->sessionTicket();
        QVERIFY(!newTicket.isEmpty() && newTicket != oldTicket);

        clock.set(start.addSecs(2 * TlsContext::kSessionLifetimeSeconds + 120)); // the old key is gone
        QVERIFY(oneRequest(server.port, protocol, oldTicket));
        QCOMPARE(server.tls->fullHandshakes(), 2u);
        QCOMPARE(server.tls->resumedHandshakes(), 2u);
        QVERIFY(oneRequest(server.port, protocol, newTicket));
        QCOMPARE(server.tls->resumedHandshakes(), 3u);
        QCOMPARE(server.requests, 5);
    }

    // A large answer, one after another on a kept-alive connection, and then one before the close,
    // arrives whole and in order.
    void largeAnswersArriveWhole() {
        TlsHealthServer server(makeCertificate());
        QSslSocket socket;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(config);
        QByteArray received;
        connect(&socket, &QSslSocket::readyRead, &socket, [&] { received += socket.readAll(); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port);
        QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000); // the server answers in this thread
        socket.write("GET /api/large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                     "GET /api/large HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 30000);
        const QByteArray body = largeBody();
        for (int answer = 0; answer < 2; ++answer) {
            QVERIFY(received.startsWith("HTTP/1.1 200"));
            const qsizetype head = received.indexOf("\r\n\r\n");
            QVERIFY(head > 0);
            QVERIFY(received.left(head).contains("Content-Length: " + QByteArray::number(body.size())));
            QVERIFY(received.mid(head + 4, body.size()) == body);
            received.remove(0, head + 4 + body.size());
        }
        QVERIFY(received.isEmpty());
        QCOMPARE(server.requests, 2);
    }

    // The till resumed its session with server A; at the same address now answers B with another
    // certificate. B cannot resume A's session, shows its own certificate, and the pin refuses it
    // before the request is sent.
    void resumedSessionToAnotherCertificateIsRefused() {
        const PemPair pairA = makeCertificate();
        auto serverA = std::make_unique<TlsHealthServer>(pairA);
        const quint16 port = serverA->port;
        pocketbase::AuthStore store({}, {}, {});
        pocketbase::PocketBase client(serverA->url(), &store);
        ServerTrust::of(client).setPinnedFingerprint(fingerprintOf(pairA));
        for (int i = 0; i < 2; ++i) {
            fqtest::waitFor(client.send(QStringLiteral("/api/health")));
            dropIdleConnections(client);
        }
        QCOMPARE(serverA->tls->resumedHandshakes(), 1u);
        serverA.reset();

        TlsHealthServer serverB(makeCertificate(), port);
        QCOMPARE(serverB.port, port);
        QString refusal;
        try {
            fqtest::waitFor(client.send(QStringLiteral("/api/health")));
        } catch (const pocketbase::ClientException& e) {
            refusal = e.originalError().value_or(QString());
        }
        QVERIFY2(refusal.contains(QStringLiteral("hat sich geändert")), qPrintable(refusal));
        QCOMPARE(serverB.requests, 0);
        QCOMPARE(serverB.tls->resumedHandshakes(), 0u);
        QCOMPARE(ServerTrust::of(client).lastRefusal(), ServerTrust::Refusal::Changed);
    }

    void handshakesThatCannotSucceedAreClosed_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing, until the head deadline") << QByteArray();
        QTest::newRow("half a hello, until the head deadline") << QByteArray::fromHex("160301");
        QTest::newRow("plain http to the TLS port") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n");
    }

    // A client that never finishes its handshake, or speaks something else, is closed without an
    // answer and without reaching a route; the next client is served.
    void handshakesThatCannotSucceedAreClosed() {
        QFETCH(QByteArray, sent);
        ConnectionLimits limits;
        limits.headTimeoutMs = 300;
        TlsHealthServer server(makeCertificate(), 0, limits);
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(raw.waitForConnected(5000));
        raw.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(!raw.readAll().startsWith("HTTP/"));
        QCOMPARE(server.requests, 0);
        QVERIFY(oneRequest(server.port, QSsl::TlsV1_3, {}));
        QCOMPARE(server.requests, 1);
    }
};

QTEST_GUILESS_MAIN(TestTlsSessions)
#include "tst_tls_sessions.moc"
