// Tills and server over TLS: a till that pins the server's self-signed certificate logs in, sells and
// hears realtime events; a till meeting an unknown certificate asks once and remembers the answer for
// that address; a wrong pin, an expired certificate and a certificate that changed since it was trusted
// are refused during the handshake, so not one byte of a request (nor the token in it) reaches the peer.

#include "app/server_trust_dialog.h"
#include "app/startup.h"
#include "app/trusted_servers.h"
#include "backend/tls/tls_certificate.h"
#include "common/api.h"
#include "common/barcode.h"
#include "common/pb.h"
#include "fake_login.h"
#include "platform/preferences_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/realtime_service.h"
#include "pocketbase/record_service.h"
#include "pocketbase/server_trust.h"
#include "support/test_backend.h"
#include "support/wait_for.h"
#include "till/cart.h"
#include "ui/button.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <memory>

using pocketbase::ClientException;
using pocketbase::ServerTrust;

namespace {

backend::PemPair makeCertificate(int validFromDays, int validToDays) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return backend::generateSelfSigned({QStringLiteral("localhost"), QStringLiteral("127.0.0.1")},
                                       now.addDays(validFromDays), now.addDays(validToDays));
}

// Fingerprint text in the form ServerTrust produces. It is used as a pin, as a remembered value
// after parseFingerprint, and as the text the dialog shows.
QString fingerprintOf(const backend::PemPair& pair) {
    return ServerTrust::fingerprint(QSslCertificate(pair.certificate, QSsl::Pem));
}

// A TLS server that records every decrypted byte it receives and answers each request with an empty
// JSON object: what a till would hand to whoever holds this certificate.
class TlsRecorder final : public QTcpServer {
public:
    // Port 0 lets the system choose a free loopback port, and url() reads it back. The listen
    // result is not checked.
    explicit TlsRecorder(backend::PemPair pair)
        : m_pair(std::move(pair)) {
        listen(QHostAddress::LocalHost, 0);
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
    // Decrypted bytes from all connections, appended in arrival order. Bytes appear here only
    // after a completed handshake.
    QByteArray received;
    // Counted as soon as a socket is accepted and before its handshake, so refused handshakes
    // still show up here.
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        // The socket is parented to the server. If taking over the descriptor fails, the socket is
        // deleted and the connection is neither counted nor encrypted.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++connections;
        socket->setLocalCertificate(QSslCertificate(m_pair.certificate, QSsl::Pem));
        // The key is read as an EC key, so the pair from generateSelfSigned must hold one.
        socket->setPrivateKey(QSslKey(m_pair.key, QSsl::Ec, QSsl::Pem));
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            received += socket->readAll();
            // Answers once the request headers end with a blank line. Content-Length 2 matches the
            // "{}" body, and "Connection: close" asks the client not to reuse the socket.
            if (received.contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\n{}");
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // The handshake starts at once. A client that refuses the certificate aborts here, before
        // any request byte is decrypted.
        socket->startServerEncryption();
    }

private:
    backend::PemPair m_pair;
};

// The pin is added as FENNAQUIST_BACKEND_CERT_SHA256 only when it is not empty. Like the URL, it
// is the only thing in an otherwise empty environment.
StartupOptions optionsFor(const QString& url, const QString& pin = QString()) {
    StartupOptions options;
    options.environment = QProcessEnvironment();
    options.environment.insert(QStringLiteral("FENNAQUIST_BACKEND_URL"), url);
    if (!pin.isEmpty())
        options.environment.insert(QStringLiteral("FENNAQUIST_BACKEND_CERT_SHA256"), pin);
    return options;
}

// Records what the trust dialog would have been asked, and answers with a fixed decision.
struct Confirmer {
    // One entry per question, in the form "origin fingerprint".
    QStringList asked;
    bool answer = true;
};

// Has the shape of confirmCertificate once std::bind_front fills in the confirmer. It records the
// question and returns the fixed answer without waiting. The strings are taken by value, so they
// live in the coroutine frame.
QCoro::Task<bool> confirmWith(Confirmer* confirmer, QString origin, QString fingerprint) {
    confirmer->asked << origin + QLatin1Char(' ') + fingerprint;
    co_return confirmer->answer;
}

} // namespace

class TestTlsTrust final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        prepareApplication();
        // The test backend is started with "--https" on loopback port 0, so it picks its own port.
        m_backend = std::make_unique<fqtest::TestBackend>(fqtest::TestBackend::Options{
            true, {QStringLiteral("--https"), QStringLiteral("127.0.0.1:0")}, {}});
        QVERIFY2(m_backend->start(), qPrintable(m_backend->errorString()));
        // The server prints its address lines at once: the https address, then the fingerprint.
        const QString printed = QString::fromUtf8(m_backend->output());
        // Each value is the first non-space run after its label in the startup output. If either
        // is missing, the test stops with the whole output as the message.
        m_httpsUrl =
            QRegularExpression(QStringLiteral("Server started at (https://\\S+)")).match(printed).captured(1);
        m_fingerprint =
            QRegularExpression(QStringLiteral("TLS-Zertifikat SHA-256: (\\S+)")).match(printed).captured(1);
        QVERIFY2(!m_httpsUrl.isEmpty() && !m_fingerprint.isEmpty(), qPrintable(printed));
    }

    void pinnedTillLogsInSellsAndHearsRealtime() {
        platform::MemoryPreferencesStore preferences;
        Confirmer confirmer;
        // Both the address and the fingerprint printed by the server are given, so the certificate
        // is checked against the pin and no question is asked.
        StartupOptions options = optionsFor(m_httpsUrl, m_fingerprint);
        options.confirmCertificate = std::bind_front(&confirmWith, &confirmer);
        Startup startup(preferences, options);
        QVERIFY2(fqtest::waitFor(startup.run()), qPrintable(startup.errorText()));
        QVERIFY(confirmer.asked.isEmpty()); // a pinned server is never asked about

        // Logs in through the global pb that Startup set up, and the product lookup below uses the
        // same client.
        fqtest::waitFor(pb->collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromUtf8(fqtest::kDemoCashier.email),
                                              QString::fromUtf8(fqtest::kDemoCashier.password)));
        const std::optional<Product> product =
            fqtest::waitFor(api::lookupProductByBarcode(QStringLiteral("100001")));
        QVERIFY(product);
        QList<pocketbase::RecordSubscriptionEvent> events;
        QObject context;
        // Subscribes to this product's record before the sale, so the stock change it causes is
        // heard.
        fqtest::waitFor(pb->realtime().subscribe(QStringLiteral("products/") + product->id(), &context,
                                                 [&events](const auto& event) { events.append(event); }));

        Cart cart;
        cart.scan(*product);
        // Pays for the one-item cart with a card. The expected gross total is derived from the
        // cart's cents, and the last argument is left empty.
        const api::PaymentOutcome outcome = fqtest::waitFor(
            api::processPaymentWithPaymentCard(*cart.cartJson(), QStringLiteral("ZYN6826960"),
                                               api::expectedGrossTotalText(cart.totalCents()), std::nullopt));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.value_or(QString())));
        // The sale took one piece off the stock: the realtime stream over TLS says so.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 15000);
        // Only the first event is checked, and it must be an update of the product record.
        QCOMPARE(events.first().action, QStringLiteral("update"));
    }

    // A shop's network: two tills and the service desk, each its own client with the pin, against one
    // server. Both tills sell at once; the second till hears the first one's sale; the desk sees both.
    void twoTillsAndADeskShareOneServer() {
        try {
            // Any std::exception thrown by the scenario becomes a failure of this test carrying
            // e.what().
            shareOneServer();
        } catch (const std::exception& e) {
            QFAIL(e.what()); // the refusal with its status and message
        }
    }

    void unknownCertificateIsAskedOnceAndRemembered() {
        platform::MemoryPreferencesStore preferences;
        Confirmer confirmer;
        // Questions and remembered fingerprints are keyed by this origin derived from the URL.
        const QString origin = TrustedServers::originOf(m_httpsUrl);
        {
            StartupOptions options = optionsFor(m_httpsUrl);
            options.confirmCertificate = std::bind_front(&confirmWith, &confirmer);
            Startup startup(preferences, options);
            QVERIFY2(fqtest::waitFor(startup.run()), qPrintable(startup.errorText()));
        }
        // Asked with the very fingerprint the server printed at its start.
        QCOMPARE(confirmer.asked, QStringList{origin + QLatin1Char(' ') + m_fingerprint});
        // The answer is remembered as the parsed fingerprint, so it must equal the printed text
        // after parseFingerprint.
        QCOMPARE(TrustedServers(preferences, {}).remembered(origin),
                 ServerTrust::parseFingerprint(m_fingerprint));
        {
            StartupOptions options = optionsFor(m_httpsUrl);
            options.confirmCertificate = std::bind_front(&confirmWith, &confirmer);
            Startup startup(preferences, options);
            QVERIFY2(fqtest::waitFor(startup.run()), qPrintable(startup.errorText()));
        }
        // The second start, on the same store, found the remembered fingerprint and did not ask
        // again.
        QCOMPARE(confirmer.asked.size(), 1);
    }

    void declinedCertificateStartsNothing() {
        platform::MemoryPreferencesStore preferences;
        // A stored cashier login is present, so the empty received buffer below shows that its
        // token was never sent.
        preferences.setValue(
            QStringLiteral("pb_auth"),
            fqtest::storedLogin(fqtest::fakeToken(fqtest::inOneHour()), QStringLiteral("cashier")));
        TlsRecorder recorder(makeCertificate(-1, 30));
        Confirmer confirmer;
        confirmer.answer = false;
        StartupOptions options = optionsFor(recorder.url());
        options.confirmCertificate = std::bind_front(&confirmWith, &confirmer);
        Startup startup(preferences, options);
        QVERIFY(!fqtest::waitFor(startup.run()));
        QCOMPARE(confirmer.asked.size(), 1);
        QVERIFY(startup.errorText().contains(QStringLiteral("nicht vertraut")));
        // A declined certificate leaves no remembered entry at all.
        QVERIFY(!preferences.contains(QString::fromLatin1(TrustedServers::kRememberedKey)));
        // The client reached the recorder and saw its certificate, yet sent no byte.
        QVERIFY(recorder.connections >= 1);
        QCOMPARE(recorder.received, QByteArray());
    }

    // "how" sets up the refusal. "pin other" pins a different certificate. "pin it" pins the shown
    // one, so only its dates can refuse it. "pin malformed" pins "AB:CD". "remember other" sets no
    // pin and stores a different fingerprint as remembered for this origin. "message" is the text
    // expected in the error.
    void refusedCertificatesGetNothing_data() {
        QTest::addColumn<int>("validFromDays");
        QTest::addColumn<int>("validToDays");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong pin") << -1 << 30 << "pin other"
                                   << "hat sich geändert";
        QTest::newRow("changed since trusted") << -1 << 30 << "remember other"
                                               << "hat sich geändert";
        QTest::newRow("expired, though pinned") << -60 << -1 << "pin it"
                                                << "abgelaufen";
        QTest::newRow("not yet valid, though pinned") << 2 << 30 << "pin it"
                                                      << "noch nicht gültig";
        QTest::newRow("malformed pin") << -1 << 30 << "pin malformed"
                                       << "ist ungültig";
    }

    void refusedCertificatesGetNothing() {
        QFETCH(int, validFromDays);
        QFETCH(int, validToDays);
        QFETCH(QString, how);
        QFETCH(QString, message);
        const backend::PemPair shown = makeCertificate(validFromDays, validToDays);
        // A separately generated certificate, so its fingerprint differs from the shown one.
        const QString other = fingerprintOf(makeCertificate(-1, 30));
        TlsRecorder recorder(shown);
        const QString token = fqtest::fakeToken(fqtest::inOneHour());
        platform::MemoryPreferencesStore preferences;
        preferences.setValue(QStringLiteral("pb_auth"),
                             fqtest::storedLogin(token, QStringLiteral("cashier")));
        QString pin;
        if (how == QLatin1String("pin other"))
            pin = other;
        else if (how == QLatin1String("pin it"))
            pin = fingerprintOf(shown);
        else if (how == QLatin1String("pin malformed"))
            pin = QStringLiteral("AB:CD");
        else
            TrustedServers(preferences, {})
                .remember(TrustedServers::originOf(recorder.url()), ServerTrust::parseFingerprint(other));

        Confirmer confirmer;
        StartupOptions options = optionsFor(recorder.url(), pin);
        options.confirmCertificate = std::bind_front(&confirmWith, &confirmer);
        Startup startup(preferences, options);
        QVERIFY(!fqtest::waitFor(startup.run()));
        QVERIFY2(startup.errorText().contains(message), qPrintable(startup.errorText()));
        // Both a pin and a remembered fingerprint settle the question without the confirmer.
        QVERIFY(confirmer.asked.isEmpty()); // a known or pinned server is never put to the user again
        QCOMPARE(recorder.received, QByteArray());
        QVERIFY(!recorder.received.contains(token.toLatin1()));
    }

    // Requests, the token refresh and the realtime stream share one trust: refused alike, with
    // the German reason in the client error, and nothing sent.
    void everyRequestOfTheClientIsChecked() {
        // Uses a bare client without Startup. The auth store holds a cashier login, and the pin
        // belongs to another certificate, so every kind of request has to fail the handshake.
        const backend::PemPair shown = makeCertificate(-1, 30);
        TlsRecorder recorder(shown);
        const QString token = fqtest::fakeToken(fqtest::inOneHour());
        pocketbase::AuthStore store(fqtest::storedLogin(token, QStringLiteral("cashier")), {}, {});
        pocketbase::PocketBase client(recorder.url(), &store);
        ServerTrust::of(client).setPinnedFingerprint(
            ServerTrust::parseFingerprint(fingerprintOf(makeCertificate(-1, 30))));

        // Returns "no error" when the task completes, otherwise the original error text of the
        // ClientException. Other exception types pass through.
        const auto expectRefusal = [](auto&& task) {
            try {
                fqtest::waitFor(std::move(task));
                return QStringLiteral("no error");
            } catch (const ClientException& e) {
                return e.originalError().value_or(QString());
            }
        };
        QVERIFY(expectRefusal(client.collection(QStringLiteral("users")).authRefresh())
                    .contains(QStringLiteral("hat sich geändert")));
        QObject context;
        QVERIFY(
            expectRefusal(client.realtime().subscribe(QStringLiteral("products"), &context, [](const auto&) {
            })).contains(QStringLiteral("hat sich geändert")));
        // The refresh and the realtime subscription each opened their own connection, and neither
        // sent a byte.
        QVERIFY(recorder.connections >= 2);
        QCOMPARE(recorder.received, QByteArray());

        // The same client with the right pin: now the request and its token do arrive.
        ServerTrust::of(client).setPinnedFingerprint(ServerTrust::parseFingerprint(fingerprintOf(shown)));
        fqtest::waitFor(client.send(QStringLiteral("/api/health")));
        QVERIFY(recorder.received.startsWith("GET /api/health"));
        // The token is sent as the Authorization value exactly as stored, with nothing before it.
        QVERIFY(recorder.received.contains("Authorization: " + token.toLatin1()));
    }

    void dialogShowsTheFingerprintAndDecides_data() {
        QTest::addColumn<bool>("trust");
        QTest::newRow("trust") << true;
        QTest::newRow("cancel") << false;
    }

    void dialogShowsTheFingerprintAndDecides() {
        QFETCH(bool, trust);
        const QString fingerprint = fingerprintOf(makeCertificate(-1, 30));
        // ask() returns a task right away. The dialog is then looked up among the top-level
        // widgets until it is visible.
        QCoro::Task<bool> decision =
            ServerTrustDialog::ask(QStringLiteral("https://kasse.lan:8443"), QString(fingerprint));
        ServerTrustDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = findDialog()) != nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Unbekanntes Serverzertifikat"));
        // The label may wrap the fingerprint over several lines, so line breaks are removed before
        // comparing.
        QCOMPARE(dialog->fingerprintLabel()->text().remove(QLatin1Char('\n')), fingerprint);
        QTest::mouseClick(trust ? dialog->trustButton() : dialog->cancelButton(), Qt::LeftButton);
        // The task's result is the button that was clicked: trust gives true, cancel gives false.
        QCOMPARE(fqtest::waitFor(std::move(decision)), trust);
    }

private:
    void shareOneServer() {
        struct Station {
            // Declared before client, so the auth store exists when the client is constructed with
            // a pointer to it.
            pocketbase::AuthStore auth;
            pocketbase::PocketBase client;
            Station(const QString& url, const QByteArray& pin)
                : client(url, &auth) {
                pocketbase::ServerTrust::of(client).setPinnedFingerprint(pin);
            }
        };
        const QByteArray pin = ServerTrust::parseFingerprint(m_fingerprint);
        Station first(m_httpsUrl, pin);
        Station second(m_httpsUrl, pin);
        Station desk(m_httpsUrl, pin);
        const auto login = [](Station& station, const fqtest::DemoLogin& who) {
            fqtest::waitFor(
                station.client.collection(QStringLiteral("users"))
                    .authWithPassword(QString::fromUtf8(who.email), QString::fromUtf8(who.password)));
        };
        login(first, fqtest::kDemoCashier);
        login(second, fqtest::kDemoCashier);
        login(desk, fqtest::kDemoService);

        // The product is read through the second till, which is also the one that subscribes to
        // its record.
        const pocketbase::RecordModel product =
            fqtest::waitFor(second.client.collection(QStringLiteral("products"))
                                .getFirstListItem(QStringLiteral("internal_product_no = 100001"),
                                                  barcode::kProductExpand.toString()));
        QList<pocketbase::RecordSubscriptionEvent> heard;
        QObject context;
        fqtest::waitFor(
            second.client.realtime().subscribe(QStringLiteral("products/") + product.id(), &context,
                                               [&heard](const auto& event) { heard.append(event); }));

        // Both tills pay at the same time, each with a card of its own.
        Cart cart;
        cart.scan(Product::fromPocketbase(product));
        const auto pay = [&cart](Station& station, const QString& card) {
            pocketbase::SendOptions options;
            options.method = "POST";
            options.body = pocketbase::Json{
                {"cart", cart.cartJson()->toStdString()},
                {"expectedGrossTotal", api::expectedGrossTotalText(cart.totalCents()).toStdString()},
                {"tss_id", ""}};
            // Sends the payment request directly. The cart and the expected total go in the body,
            // and tss_id is left empty.
            return station.client.send(QStringLiteral("/api/fennaquist/payment/") + card, std::move(options));
        };
        // Both payment tasks are created before either is awaited, so the two sales are in flight
        // together.
        QCoro::Task<pocketbase::Json> firstSale = pay(first, QStringLiteral("ZYN6826960"));
        QCoro::Task<pocketbase::Json> secondSale = pay(second, QStringLiteral("ZYN6196294"));
        const pocketbase::Json firstAnswer = fqtest::waitFor(std::move(firstSale));
        const pocketbase::Json secondAnswer = fqtest::waitFor(std::move(secondSale));

        // Waits up to 15 s for at least two events on the second till's subscription.
        QTRY_VERIFY_WITH_TIMEOUT(heard.size() >= 2, 15000); // one stock change per sale
        for (const pocketbase::Json& answer : {firstAnswer, secondAnswer}) {
            // Each answer must carry a purchase_id, and the desk must be able to read that
            // purchase by its id.
            const QString purchase = QString::fromStdString(answer.value("purchase_id", std::string()));
            QVERIFY(!purchase.isEmpty());
            const pocketbase::RecordModel seen =
                fqtest::waitFor(desk.client.collection(QStringLiteral("purchases")).getOne(purchase));
            QCOMPARE(seen.id(), purchase);
        }
    }

    // Returns the first visible ServerTrustDialog among the top-level widgets, or nullptr while
    // none is shown.
    static ServerTrustDialog* findDialog() {
        const QWidgetList widgets = QApplication::topLevelWidgets();
        for (QWidget* widget : widgets) {
            if (auto* dialog = qobject_cast<ServerTrustDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    std::unique_ptr<fqtest::TestBackend> m_backend;
    // Both values are taken from the backend's startup output in initTestCase.
    QString m_httpsUrl;
    QString m_fingerprint;
};

QTEST_MAIN(TestTlsTrust)
#include "tst_tls_trust.moc"
