// The simulated card terminal on the running backend: pairing codes, checkouts whose every step reaches
// realtime subscribers, one pending checkout per terminal, cancel, settling by hand, the terminal's own
// decisions in approve and decline mode, the expiry, checkouts a restart left behind, and booking a
// paid checkout as a purchase with its invoice.

#include "backend_client.h"

#include "pocketbase/filter.h"
#include "pocketbase/realtime_service.h"

#include <QNetworkAccessManager>
#include <QTest>
#include <QUuid>

using fqtest::Client;
using fqtest::Json;
using fqtest::Refusal;
using fqtest::refusalOf;
using fqtest::run;

namespace {

const QString kSumup = QStringLiteral("/api/fennaquist/sumup/");
const QString kDeclined = QStringLiteral("Zahlung am Terminal abgelehnt.");
const QString kCancelled = QStringLiteral("Zahlung an der Kasse abgebrochen.");
const QString kBusy =
    QStringLiteral("Am Terminal läuft bereits eine Zahlung. Bitte abschließen oder abbrechen.");

QString text(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// What a subscriber saw of sumup_transactions records: action, id, status, error_message.
struct Seen {
    QString action;
    QString id;
    QString status;
    QString message;
};

class EventLog final {
public:
    // Subscribes the client to topic and records every event until the log is destroyed.
    EventLog(Client& client, const QString& topic) {
        run(client.pb.realtime().subscribe(
            topic, &m_context, [this](const pocketbase::RecordSubscriptionEvent& e) {
                if (!e.record)
                    return;
                m_seen.append(Seen{e.action, e.record->id(),
                                   e.record->getStringValue(QStringLiteral("status")),
                                   e.record->getStringValue(QStringLiteral("error_message"))});
            }));
    }

    QList<Seen> of(const QString& id) const {
        QList<Seen> out;
        for (const Seen& s : m_seen) {
            if (s.id == id)
                out.append(s);
        }
        return out;
    }
    QStringList statusesOf(const QString& id) const {
        QStringList out;
        for (const Seen& s : of(id))
            out.append(s.status);
        return out;
    }

private:
    QObject m_context;
    QList<Seen> m_seen;
};

// A started backend with a signed-in cashier and service user.
struct Shop {
    fqtest::TestBackend server;
    std::unique_ptr<Client> cashier;
    std::unique_ptr<Client> service;

    explicit Shop(const QStringList& env)
        : server(fqtest::TestBackend::Options{true, {}, env}) {}
    bool start() {
        if (!server.start())
            return false;
        cashier = Client::login(server, fqtest::kDemoCashier);
        service = Client::login(server, fqtest::kDemoService);
        return true;
    }

    QString pair(const QString& code, const QString& name = QStringLiteral("Kasse 1")) {
        return text(cashier->post(
            kSumup + QStringLiteral("pair-reader"),
            Json{{"reader_id", code.toStdString()}, {"reader_name", name.toStdString()}})["reader_id"]);
    }
    QString initiate(const QString& readerId, qint64 cents) {
        return text(cashier->post(
            kSumup + QStringLiteral("initiate"),
            Json{{"total_cents", cents}, {"reader_id", readerId.toStdString()}})["transaction_id"]);
    }
    Json settle(const QString& transactionId, const char* status, const char* message = "") {
        return service->post(kSumup + QStringLiteral("settle"),
                             Json{{"transaction_id", transactionId.toStdString()},
                                  {"status", status},
                                  {"error_message", message}});
    }
    pocketbase::RecordModel checkout(const QString& transactionId) {
        return run(cashier->pb.collection(QStringLiteral("sumup_transactions")).getOne(transactionId));
    }
    // A checkout the terminal has approved.
    QString paidCheckout(qint64 cents) {
        const QString id =
            initiate(pair(QStringLiteral("PAY%1").arg(++paidCheckouts, 5, 10, QLatin1Char('0'))), cents);
        settle(id, "success");
        return id;
    }
    QString openTss() {
        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return text(
            cashier->call("GET", QStringLiteral("/api/fennaquist/tss/%1/start").arg(requestId))["tss_id"]);
    }
    Json payEc(const std::string& cart, const std::string& total, const QString& tssId,
               const QString& checkoutId) {
        return cashier->post(QStringLiteral("/api/fennaquist/payment/ec"),
                             Json{{"cart", cart},
                                  {"expectedGrossTotal", total},
                                  {"tss_id", tssId.toStdString()},
                                  {"sumup_tx_id", checkoutId.toStdString()}});
    }
    QList<pocketbase::RecordModel> purchasesOf(const QString& checkoutId) {
        pocketbase::ListOptions options;
        options.filter = pocketbase::filter(QStringLiteral("sumup_transaction = {:id}"),
                                            {{QStringLiteral("id"), checkoutId}});
        return run(cashier->pb.collection(QStringLiteral("purchases")).getFullList(options));
    }
    // Every balance is the sum of its group's account transactions.
    qint64 accountTransactionCount() {
        return run(service->pb.collection(QStringLiteral("account_transactions")).getList(1, 1)).totalItems;
    }
    pocketbase::RecordModel product(const QString& internalNumber) {
        return run(cashier->pb.collection(QStringLiteral("products"))
                       .getFirstListItem(pocketbase::filter(QStringLiteral("internal_product_no = {:no}"),
                                                            {{QStringLiteral("no"), internalNumber}})));
    }

    int paidCheckouts = 0;
};

// "12.50" for 1250 cents, as the till sends the expected total.
std::string euros(qint64 cents) {
    return QString::number(static_cast<double>(cents) / 100.0, 'f', 2).toStdString();
}

// A cart of one line as the till writes it.
std::string cartOf(qint64 ean, const char* internalNumber, double amount) {
    return Json::array({Json{{"ean", ean}, {"internalProductCode", internalNumber}, {"amount", amount}}})
        .dump();
}

// A demo article without deposit links, so its price alone makes the total.
const QString kJuice = QStringLiteral("100020");
constexpr qint64 kJuiceEan = 4083463732127LL;

} // namespace

class TestCardTerminal : public QObject {
    Q_OBJECT

private:
    Shop m_shop{{QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")}};
    QNetworkAccessManager m_nam;
    int m_codes = 0;
    const QString kTopups = QStringLiteral("/api/fennaquist/terminal-topups/");

    QString startTopup(const QString& reader, const QString& group, qint64 cents, const QString& note) {
        return text(
            m_shop.service->post(kSumup + QStringLiteral("initiate"),
                                 Json{{"total_cents", cents},
                                      {"reader_id", reader.toStdString()},
                                      {"topup", Json{{"group", group.toStdString()},
                                                     {"note", note.toStdString()}}}})["transaction_id"]);
    }
    qint64 balanceOf(const QString& group) {
        pocketbase::ListOptions options;
        options.filter = pocketbase::filter(QStringLiteral("group = {:g}"), {{QStringLiteral("g"), group}});
        qint64 sum = 0;
        for (const pocketbase::RecordModel& tx :
             run(m_shop.service->pb.collection(QStringLiteral("account_transactions")).getFullList(options)))
            sum += tx.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }
    Json openTopups() { return m_shop.service->call("GET", kTopups + QStringLiteral("open"))["items"]; }
    void setTopupProductActive(bool active) {
        const pocketbase::RecordModel product = m_shop.product(QStringLiteral("900011"));
        Json body = product.data();
        body["is_active"] = active;
        body["deposits"] = Json::array();
        m_shop.service->call("PUT", QStringLiteral("/api/fennaquist/products/") + product.id(), body);
    }

    // A pairing code no other test has used: one terminal per test.
    QString freshCode() { return QStringLiteral("TERM%1").arg(++m_codes, 4, 10, QLatin1Char('0')); }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_shop.start(), qPrintable(m_shop.server.errorString())); }

    void pairing_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString malformed =
            QStringLiteral("Ungültiger Pairing Code: Er besteht aus 6 bis 10 Buchstaben oder Ziffern.");
        const QString unknown = QStringLiteral(
            "Pairing Code unbekannt. Bitte den Code prüfen, den das Terminal im Pairing Modus anzeigt.");
        QTest::newRow("six characters") << "K7Q2XM" << 200 << QString();
        QTest::newRow("ten, lower case, blanks around") << "  a1b2c3d4e5 " << 200 << QString();
        QTest::newRow("five characters") << "A1B2C" << 400 << malformed;
        QTest::newRow("eleven characters") << "A1B2C3D4E5F" << 400 << malformed;
        QTest::newRow("dash") << "AB-123" << 400 << malformed;
        QTest::newRow("umlaut") << "ÄBC123" << 400 << malformed;
        QTest::newRow("blank") << "   " << 400 << QStringLiteral("Pairing Code fehlt.");
        QTest::newRow("one repeated digit") << "000000" << 400 << unknown;
        QTest::newRow("one repeated letter") << "qqqqqqqq" << 400 << unknown;
    }

    void pairing() {
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, message);
        if (status == 200) {
            const QString readerId = m_shop.pair(code);
            QCOMPARE(readerId.size(), 15);
            // The same terminal again (whatever the case of its code) keeps its reader id.
            QCOMPARE(m_shop.pair(code.trimmed().toUpper(), QStringLiteral("Kasse 2")), readerId);
            return;
        }
        const Refusal refused = refusalOf([&] { m_shop.pair(code); });
        QCOMPARE(refused.status, status);
        QCOMPARE(refused.message, message);
        QVERIFY(refused.data.contains("reader_id"));
    }

    void pairingNeedsLoginAndSaneName() {
        const fqtest::RawReply guest =
            fqtest::rawRequest(m_nam, m_shop.server.url() + kSumup + QStringLiteral("pair-reader"), "POST",
                               R"({"reader_id":"K7Q2XM","reader_name":"Kasse"})");
        QCOMPARE(guest.status, 401);
        const Refusal longName = refusalOf([&] { m_shop.pair(freshCode(), QString(101, QLatin1Char('x'))); });
        QCOMPARE(longName.status, 400);
        QCOMPARE(longName.message, QStringLiteral("Name der Kasse ist zu lang (höchstens 100 Zeichen)."));
        // A name of blanks only arrives as the empty text, and pairs.
        QCOMPARE(m_shop.pair(freshCode(), QStringLiteral("   ")).size(), 15);
    }

    void checkoutReportsEveryStepLive() {
        const QString reader = m_shop.pair(freshCode());
        EventLog all(*m_shop.cashier, QStringLiteral("sumup_transactions/*"));
        const QString id = m_shop.initiate(reader, 1250);
        // The till subscribes to the one record once it knows the id.
        EventLog one(*m_shop.cashier, QStringLiteral("sumup_transactions/") + id);

        QTRY_COMPARE(all.statusesOf(id), QStringList{QStringLiteral("pending")});
        QCOMPARE(all.of(id)[0].action, QStringLiteral("create"));
        const pocketbase::RecordModel pending = m_shop.checkout(id);
        QCOMPARE(pending.getIntValue(QStringLiteral("amount")), 1250);
        QCOMPARE(pending.getStringValue(QStringLiteral("reader")), reader);

        // One pending checkout per terminal; another terminal is not blocked by it.
        const Refusal second = refusalOf([&] { m_shop.initiate(reader, 500); });
        QCOMPARE(second.status, 409);
        QCOMPARE(second.message, kBusy);
        const QString otherReader = m_shop.pair(freshCode());
        const QString otherId = m_shop.initiate(otherReader, 300);

        // Only staff settle by hand.
        const Refusal cashierSettles = refusalOf([&] {
            m_shop.cashier->post(kSumup + QStringLiteral("settle"),
                                 Json{{"transaction_id", id.toStdString()}, {"status", "success"}});
        });
        QCOMPARE(cashierSettles.status, 403);

        const Json settled = m_shop.settle(id, "success");
        FQ_COMPARE_JSON(settled["status"], Json("success"));
        QTRY_COMPARE(one.statusesOf(id), QStringList{QStringLiteral("success")});
        QTRY_COMPARE(all.statusesOf(id), (QStringList{QStringLiteral("pending"), QStringLiteral("success")}));
        QCOMPARE(one.of(id)[0].action, QStringLiteral("update"));
        QCOMPARE(one.of(id)[0].message, QString());
        QVERIFY(one.of(otherId).isEmpty());

        const Refusal twice = refusalOf([&] { m_shop.settle(id, "failed"); });
        QCOMPARE(twice.status, 400);
        QCOMPARE(twice.message, QStringLiteral("Die Terminal-Zahlung ist bereits abgeschlossen."));
        QCOMPARE(m_shop.checkout(id).getStringValue(QStringLiteral("status")), QStringLiteral("success"));

        // The terminal is free again.
        const QString next = m_shop.initiate(reader, 700);
        QVERIFY(next != id);
        m_shop.settle(next, "failed");
        m_shop.settle(otherId, "failed");
        run(m_shop.cashier->pb.realtime().unsubscribe());
    }

    void declinedCheckoutCarriesItsMessage_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("terminal's own message") << "Karte gesperrt."
                                                << "Karte gesperrt.";
        QTest::newRow("no message") << QString() << kDeclined;
    }

    void declinedCheckoutCarriesItsMessage() {
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QString reader = m_shop.pair(freshCode());
        const QString id = m_shop.initiate(reader, 999);
        EventLog one(*m_shop.cashier, QStringLiteral("sumup_transactions/") + id);
        m_shop.settle(id, "failed", message.toUtf8().constData());
        QTRY_COMPARE(one.statusesOf(id), QStringList{QStringLiteral("failed")});
        QCOMPARE(one.of(id)[0].message, expected);
        run(m_shop.cashier->pb.realtime().unsubscribe());
    }

    void settleRefusesWhatItCannotDecide() {
        const Refusal unknown =
            refusalOf([&] { m_shop.settle(QStringLiteral("abcdefghijklmno"), "success"); });
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.message, QStringLiteral("Terminal-Zahlung nicht gefunden."));
        const QString id = m_shop.initiate(m_shop.pair(freshCode()), 100);
        const Refusal badStatus = refusalOf([&] { m_shop.settle(id, "pending"); });
        QCOMPARE(badStatus.status, 400);
        QVERIFY(badStatus.data.contains("status"));
        QCOMPARE(m_shop.checkout(id).getStringValue(QStringLiteral("status")), QStringLiteral("pending"));
        m_shop.settle(id, "failed");
    }

    void cancelFreesTheTerminal() {
        const QString reader = m_shop.pair(freshCode());
        const QString id = m_shop.initiate(reader, 4200);
        EventLog one(*m_shop.cashier, QStringLiteral("sumup_transactions/") + id);
        const Json cancelled = m_shop.cashier->post(kSumup + QStringLiteral("cancel"),
                                                    Json{{"reader_id", reader.toStdString()}});
        QCOMPARE(text(cancelled["transaction_id"]), id);
        QTRY_COMPARE(one.statusesOf(id), QStringList{QStringLiteral("failed")});
        QCOMPARE(one.of(id)[0].message, kCancelled);

        const Refusal nothingPending = refusalOf([&] {
            m_shop.cashier->post(kSumup + QStringLiteral("cancel"),
                                 Json{{"reader_id", reader.toStdString()}});
        });
        QCOMPARE(nothingPending.status, 400);
        QCOMPARE(nothingPending.message,
                 QStringLiteral("Am Terminal läuft keine Zahlung, die abgebrochen werden kann."));
        const Refusal unknownReader = refusalOf([&] {
            m_shop.cashier->post(kSumup + QStringLiteral("cancel"), Json{{"reader_id", "abcdefghijklmno"}});
        });
        QCOMPARE(unknownReader.status, 404);
        QCOMPARE(unknownReader.message,
                 QStringLiteral("Terminal nicht gefunden. Bitte das Terminal neu koppeln."));
        // A cancelled checkout cannot be settled any more, and the terminal takes the next one.
        QCOMPARE(refusalOf([&] { m_shop.settle(id, "success"); }).status, 400);
        m_shop.settle(m_shop.initiate(reader, 4200), "failed");
        run(m_shop.cashier->pb.realtime().unsubscribe());
    }

    void initiateRefusesBadInput_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString range =
            QStringLiteral("Am Terminal können nur Beträge von 0,01 € bis 9.999,99 € bezahlt werden.");
        QTest::newRow("zero") << QByteArray(R"({"total_cents":0,"reader_id":"READER"})") << 400 << range;
        QTest::newRow("refund") << QByteArray(R"({"total_cents":-350,"reader_id":"READER"})") << 400 << range;
        QTest::newRow("too much") << QByteArray(R"({"total_cents":1000000,"reader_id":"READER"})") << 400
                                  << range;
        QTest::newRow("fraction of a cent") << QByteArray(R"({"total_cents":12.5,"reader_id":"READER"})")
                                            << 400 << QStringLiteral("Der Betrag muss eine ganze Zahl sein.");
        QTest::newRow("amount as text") << QByteArray(R"({"total_cents":"1250","reader_id":"READER"})") << 400
                                        << QStringLiteral("Der Betrag muss eine ganze Zahl sein.");
        QTest::newRow("no amount") << QByteArray(R"({"reader_id":"READER"})") << 400
                                   << QStringLiteral("Der Betrag fehlt.");
        QTest::newRow("no terminal") << QByteArray(R"({"total_cents":1250})") << 400
                                     << QStringLiteral("Das Terminal fehlt.");
        QTest::newRow("unknown terminal")
            << QByteArray(R"({"total_cents":1250,"reader_id":"abcdefghijklmno"})") << 404
            << QStringLiteral("Terminal nicht gefunden. Bitte das Terminal neu koppeln.");
        QTest::newRow("not json") << QByteArray(R"({"total_cents":)") << 400
                                  << QStringLiteral(
                                         "Failed to load the submitted data due to invalid formatting.");
    }

    void initiateRefusesBadInput() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString reader = m_shop.pair(QStringLiteral("BADIN1"));
        body.replace("READER", reader.toLatin1());
        const fqtest::RawReply reply =
            fqtest::rawRequest(m_nam, m_shop.server.url() + kSumup + QStringLiteral("initiate"), "POST", body,
                               m_shop.cashier->store.token());
        QCOMPARE(reply.status, status);
        QCOMPARE(text(reply.json()["message"]), message);
        // Nothing was started: the terminal takes a checkout.
        m_shop.settle(m_shop.initiate(reader, 100), "failed");
    }

    void initiateNeedsLogin() {
        const fqtest::RawReply guest =
            fqtest::rawRequest(m_nam, m_shop.server.url() + kSumup + QStringLiteral("initiate"), "POST",
                               R"({"total_cents":100,"reader_id":"abcdefghijklmno"})");
        QCOMPARE(guest.status, 401);
    }

    // Without anyone settling, the terminal decides by itself: approve and decline after the delay, and
    // in every mode a checkout left pending fails after the expiry, so the terminal is never blocked.
    void terminalDecidesByItself_data() {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("approve") << QStringList{QStringLiteral("FENNAQUIST_TERMINAL_DELAY_MS=50")}
                                 << QStringLiteral("success") << QString();
        QTest::newRow("decline") << QStringList{QStringLiteral("FENNAQUIST_TERMINAL_MODE=decline"),
                                                QStringLiteral("FENNAQUIST_TERMINAL_DELAY_MS=50")}
                                 << QStringLiteral("failed") << kDeclined;
        QTest::newRow("settle, expired")
            << QStringList{QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle"),
                           QStringLiteral("FENNAQUIST_TERMINAL_EXPIRY_MS=300")}
            << QStringLiteral("failed")
            << QStringLiteral("Zeitüberschreitung: Das Terminal hat die Zahlung nicht abgeschlossen.");
        QTest::newRow("decline slower than expiry")
            << QStringList{QStringLiteral("FENNAQUIST_TERMINAL_MODE=decline"),
                           QStringLiteral("FENNAQUIST_TERMINAL_DELAY_MS=600000"),
                           QStringLiteral("FENNAQUIST_TERMINAL_EXPIRY_MS=300")}
            << QStringLiteral("failed")
            << QStringLiteral("Zeitüberschreitung: Das Terminal hat die Zahlung nicht abgeschlossen.");
    }

    void terminalDecidesByItself() {
        QFETCH(QStringList, env);
        QFETCH(QString, status);
        QFETCH(QString, message);
        Shop shop(env);
        QVERIFY2(shop.start(), qPrintable(shop.server.errorString()));
        const QString reader = shop.pair(QStringLiteral("SELF01"));
        EventLog all(*shop.cashier, QStringLiteral("sumup_transactions/*"));
        const QString id = shop.initiate(reader, 2500);
        QTRY_COMPARE(all.statusesOf(id), (QStringList{QStringLiteral("pending"), status}));
        QCOMPARE(all.of(id)[1].message, message);
        const pocketbase::RecordModel decided = shop.checkout(id);
        QCOMPARE(decided.getStringValue(QStringLiteral("status")), status);
        QCOMPARE(decided.getStringValue(QStringLiteral("error_message")), message);
        if (!env.contains(QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle"))) {
            // Settling by hand exists only in settle mode.
            QCOMPARE(refusalOf([&] { shop.settle(id, "success"); }).status, 404);
        }
        // The terminal is free for the next checkout.
        QVERIFY(shop.initiate(reader, 100) != id);
        run(shop.cashier->pb.realtime().unsubscribe());
    }

    void pendingCheckoutsFailAfterRestart() {
        Shop shop({QStringLiteral("FENNAQUIST_TERMINAL_MODE=settle")});
        QVERIFY2(shop.start(), qPrintable(shop.server.errorString()));
        const QString reader = shop.pair(QStringLiteral("RESTART1"));
        const QString id = shop.initiate(reader, 1999);
        shop.server.stop();
        QVERIFY2(shop.start(), qPrintable(shop.server.errorString()));
        const pocketbase::RecordModel abandoned = shop.checkout(id);
        QCOMPARE(abandoned.getStringValue(QStringLiteral("status")), QStringLiteral("failed"));
        QCOMPARE(abandoned.getStringValue(QStringLiteral("error_message")),
                 QStringLiteral("Zahlung abgebrochen, weil der Server neu gestartet wurde."));
        // The terminal and its pairing survived the restart.
        shop.settle(shop.initiate(reader, 1999), "success");
    }

    void ecPaymentBooksThePurchase_data() {
        QTest::addColumn<bool>("sale");
        QTest::newRow("sale with its TSS transaction") << true;
        QTest::newRow("top-up without TSS transaction") << false;
    }

    void ecPaymentBooksThePurchase() {
        QFETCH(bool, sale);
        const pocketbase::RecordModel juice = m_shop.product(kJuice);
        const qint64 stockBefore = juice.getIntValue(QStringLiteral("stock"));
        // A sale of two juices, or a top-up of 25,00 € sold as its price-coded article.
        const qint64 total = sale ? 2 * juice.getIntValue(QStringLiteral("price_gross_cents")) : 2500;
        const std::string cart = sale ? cartOf(kJuiceEan, "100020", 2.0) : cartOf(2499990025007LL, "", 1.0);
        const QString tssId = sale ? m_shop.openTss() : QString();
        const qint64 accountsBefore = m_shop.accountTransactionCount();
        const QString checkoutId = m_shop.paidCheckout(total);

        const Json answer = m_shop.payEc(cart, euros(total), tssId, checkoutId);
        const QString purchaseId = text(answer["purchase_id"]);
        QCOMPARE(text(answer["invoice_url"]),
                 QStringLiteral("/api/fennaquist/purchases/%1/invoice").arg(purchaseId));

        const pocketbase::RecordModel purchase =
            run(m_shop.cashier->pb.collection(QStringLiteral("purchases")).getOne(purchaseId));
        QCOMPARE(purchase.getStringValue(QStringLiteral("sumup_transaction")), checkoutId);
        QCOMPARE(purchase.getStringValue(QStringLiteral("payment_method")), QStringLiteral("sumup"));
        QCOMPARE(purchase.getIntValue(QStringLiteral("total_cents")), total);
        QCOMPARE(purchase.getStringValue(QStringLiteral("group")), QString());
        QVERIFY(!purchase.getStringValue(QStringLiteral("invoice")).isEmpty());
        if (sale)
            QCOMPARE(purchase.getStringValue(QStringLiteral("tss_transaction")), tssId);
        else
            QVERIFY(!purchase.getStringValue(QStringLiteral("tss_transaction")).isEmpty());
        // The money was taken at the terminal: no balance moved.
        QCOMPARE(m_shop.accountTransactionCount(), accountsBefore);
        QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")),
                 sale ? stockBefore - 2 : stockBefore);

        // The invoice is served to a signed-in user only.
        const QString invoiceUrl = m_shop.server.url() + text(answer["invoice_url"]);
        const fqtest::RawReply pdf =
            fqtest::rawRequest(m_nam, invoiceUrl, "GET", QByteArray(), m_shop.cashier->store.token());
        QCOMPARE(pdf.status, 200);
        QCOMPARE(pdf.contentType, QByteArrayLiteral("application/pdf"));
        QVERIFY(pdf.body.startsWith("%PDF-"));
        QCOMPARE(fqtest::rawRequest(m_nam, invoiceUrl, "GET").status, 401);
        QCOMPARE(
            fqtest::rawRequest(m_nam, invoiceUrl, "GET", QByteArray(), QStringLiteral("not.a.token")).status,
            401);

        // The same checkout is never booked twice. A repeat of the very same sale (its first answer
        // lost on the way) gets the first answer again; without a TSS transaction to tell the sale by,
        // a repeat is refused.
        if (sale) {
            const Json replay = m_shop.payEc(cart, euros(total), tssId, checkoutId);
            QCOMPARE(text(replay["purchase_id"]), purchaseId);
            QCOMPARE(text(replay["invoice_url"]), text(answer["invoice_url"]));
            QVERIFY(replay["replayed"] == Json(true));
            QVERIFY(!answer.contains("replayed"));
            const Refusal otherCart = refusalOf(
                [&] { m_shop.payEc(cartOf(kJuiceEan, "100020", 1.0), euros(total), tssId, checkoutId); });
            QCOMPARE(otherCart.status, 409);
        } else {
            const Refusal again = refusalOf([&] { m_shop.payEc(cart, euros(total), tssId, checkoutId); });
            QCOMPARE(again.status, 409);
            QCOMPARE(again.message, QStringLiteral("Diese Terminal-Zahlung ist bereits verbucht."));
        }
        QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")),
                 sale ? stockBefore - 2 : stockBefore);
        const Refusal againWithoutTss =
            refusalOf([&] { m_shop.payEc(cart, euros(total), QString(), checkoutId); });
        QCOMPARE(againWithoutTss.status, 409);
        QCOMPARE(m_shop.purchasesOf(checkoutId).size(), 1);
    }

    void invoiceDownloadFindsOnlyRealInvoices() {
        const QString base = m_shop.server.url() + QStringLiteral("/api/fennaquist/purchases/");
        const QString token = m_shop.cashier->store.token();
        const fqtest::RawReply unknown = fqtest::rawRequest(
            m_nam, base + QStringLiteral("abcdefghijklmno/invoice"), "GET", QByteArray(), token);
        QCOMPARE(unknown.status, 404);
        QCOMPARE(text(unknown.json()["message"]), QStringLiteral("Einkauf nicht gefunden."));
        QCOMPARE(fqtest::rawRequest(m_nam, base + QStringLiteral("..%2F..%2Fdata.db/invoice"), "GET",
                                    QByteArray(), token)
                     .status,
                 404);
    }

    void ecPaymentRefusesWhatWasNotPaid_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("still pending")
            << "pending" << 400 << QStringLiteral("Die Zahlung am Terminal ist noch nicht abgeschlossen.");
        QTest::newRow("declined") << "declined" << 400
                                  << QStringLiteral(
                                         "Die Zahlung am Terminal war nicht erfolgreich: Karte gesperrt.");
        QTest::newRow("terminal took another amount")
            << "other amount" << 400 << QStringLiteral("Am Terminal wurden ");
        QTest::newRow("unknown checkout")
            << "unknown" << 404 << QStringLiteral("Terminal-Zahlung nicht gefunden.");
        QTest::newRow("no checkout") << "missing" << 400 << QStringLiteral("Die Terminal-Zahlung fehlt.");
    }

    void ecPaymentRefusesWhatWasNotPaid() {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, message);
        const pocketbase::RecordModel juice = m_shop.product(kJuice);
        const qint64 stockBefore = juice.getIntValue(QStringLiteral("stock"));
        const qint64 total = 2 * juice.getIntValue(QStringLiteral("price_gross_cents"));
        const std::string cart = cartOf(kJuiceEan, "100020", 2.0);
        const QString tssId = m_shop.openTss();

        QString checkoutId;
        if (situation == QLatin1String("pending")) {
            checkoutId = m_shop.initiate(m_shop.pair(QStringLiteral("PENDING1")), total);
        } else if (situation == QLatin1String("declined")) {
            checkoutId = m_shop.initiate(m_shop.pair(QStringLiteral("DECLINE1")), total);
            m_shop.settle(checkoutId, "failed", "Karte gesperrt.");
        } else if (situation == QLatin1String("other amount")) {
            checkoutId = m_shop.paidCheckout(total - 1);
        } else if (situation == QLatin1String("unknown")) {
            checkoutId = QStringLiteral("abcdefghijklmno");
        }

        const Refusal refused = refusalOf([&] { m_shop.payEc(cart, euros(total), tssId, checkoutId); });
        QCOMPARE(refused.status, status);
        QVERIFY2(refused.message.startsWith(message), qPrintable(refused.message));
        QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")), stockBefore);
        if (!checkoutId.isEmpty() && situation != QLatin1String("unknown"))
            QCOMPARE(m_shop.purchasesOf(checkoutId).size(), 0);

        if (situation == QLatin1String("pending")) {
            m_shop.settle(checkoutId, "failed");
        }
    }

    void priceChangedAfterScanningIsBookedAtWhatWasTaken_data() {
        QTest::addColumn<int>("pieces");
        QTest::newRow("the cart now costs more") << 3;
        QTest::newRow("the cart now costs less") << 1;
    }

    void priceChangedAfterScanningIsBookedAtWhatWasTaken() {
        // The till asked the terminal for two juices at the price it knew; priced now, the cart
        // differs. The terminal has taken the money, so the sale is booked at what was taken.
        QFETCH(int, pieces);
        const pocketbase::RecordModel juice = m_shop.product(kJuice);
        const qint64 price = juice.getIntValue(QStringLiteral("price_gross_cents"));
        const qint64 stockBefore = juice.getIntValue(QStringLiteral("stock"));
        const qint64 paid = 2 * price;
        const QString checkoutId = m_shop.paidCheckout(paid);
        const Json answer = m_shop.payEc(cartOf(kJuiceEan, "100020", static_cast<double>(pieces)),
                                         euros(paid), m_shop.openTss(), checkoutId);
        const qint64 difference = paid - pieces * price;
        QCOMPARE(answer["price_difference_cents"].get<qint64>(), difference);

        const pocketbase::RecordModel purchase = run(
            m_shop.cashier->pb.collection(QStringLiteral("purchases")).getOne(text(answer["purchase_id"])));
        QCOMPARE(purchase.getIntValue(QStringLiteral("total_cents")), paid);
        QCOMPARE(purchase.getIntValue(QStringLiteral("price_difference_cents")), difference);
        QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")), stockBefore - pieces);
        // Booked once, like every checkout.
        QCOMPARE(refusalOf([&] {
                     m_shop.payEc(cartOf(kJuiceEan, "100020", static_cast<double>(pieces)), euros(paid),
                                  QString(), checkoutId);
                 }).status,
                 409);
    }

    // A top-up announced with its checkout is checked before the terminal is asked to charge: a
    // refused one starts no checkout, so the terminal stays free and nobody pays.
    void topupIsCheckedBeforeTheTerminalCharges_data() {
        QTest::addColumn<bool>("asCashier");
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("field");
        const QString group = QStringLiteral("grp000000000002");
        QTest::newRow("line break in the note")
            << false << qint64(1000) << group << "Zeile 1\nZeile 2" << 400 << "topup.note";
        QTest::newRow("note too long")
            << false << qint64(1000) << group << QString(501, QLatin1Char('x')) << 400 << "topup.note";
        QTest::newRow("above the top-up limit")
            << false << qint64(100000) << group << "" << 400 << "topup.amountCents";
        QTest::newRow("unknown group") << false << qint64(1000) << "grp00000000zzzz"
                                       << "" << 404 << "";
        QTest::newRow("no group") << false << qint64(1000) << ""
                                  << "" << 400 << "topup.group";
        QTest::newRow("a cashier tops up nothing") << true << qint64(1000) << group << "" << 403 << "";
    }
    void topupIsCheckedBeforeTheTerminalCharges() {
        QFETCH(bool, asCashier);
        QFETCH(qint64, cents);
        QFETCH(QString, group);
        QFETCH(QString, note);
        QFETCH(int, status);
        QFETCH(QString, field);
        const QString reader = m_shop.pair(freshCode());
        Client& who = asCashier ? *m_shop.cashier : *m_shop.service;
        const Refusal refused = refusalOf([&] {
            who.post(kSumup + QStringLiteral("initiate"),
                     Json{{"total_cents", cents},
                          {"reader_id", reader.toStdString()},
                          {"topup", Json{{"group", group.toStdString()}, {"note", note.toStdString()}}}});
        });
        QCOMPARE(refused.status, status);
        if (!field.isEmpty())
            QVERIFY2(refused.data.contains(field.toStdString()), refused.data.dump().c_str());
        // Nothing started: the terminal takes the next checkout at once.
        const QString next = m_shop.initiate(reader, 100);
        QCOMPARE(m_shop.checkout(next).getStringValue(QStringLiteral("status")), QStringLiteral("pending"));
        m_shop.cashier->post(kSumup + QStringLiteral("cancel"), Json{{"reader_id", reader.toStdString()}});
    }

    // The server credits a paid top-up by itself: the desk may close its dialog, lose its answer or
    // crash, the group gets its money once. Asking again answers the same credit.
    void paidTopupIsCreditedByTheServerAlone() {
        const QString group = QStringLiteral("grp000000000003");
        const qint64 before = balanceOf(group);
        const QString reader = m_shop.pair(freshCode());
        const QString checkoutId = startTopup(reader, group, 1312, QStringLiteral("Bar über Terminal"));
        QCOMPARE(balanceOf(group), before);
        m_shop.settle(checkoutId, "success");
        QTRY_COMPARE(balanceOf(group), before + 1312);

        const Json first = m_shop.service->post(kTopups + checkoutId, Json::object());
        const Json again = m_shop.service->post(kTopups + checkoutId, Json::object());
        FQ_COMPARE_JSON(again, first);
        QCOMPARE(first["new_balance"].get<qint64>(), before + 1312);
        QCOMPARE(text(first["type"]), QStringLiteral("topup_ec"));
        QCOMPARE(text(first["note"]), QStringLiteral("Bar über Terminal"));
        QCOMPARE(balanceOf(group), before + 1312);

        // The sale of the top-up product, booked once on the checkout, and no till may book it again.
        const QList<pocketbase::RecordModel> purchases = m_shop.purchasesOf(checkoutId);
        QCOMPARE(purchases.size(), 1);
        QCOMPARE(purchases.first().id(), text(first["purchase_id"]));
        QCOMPARE(purchases.first().getIntValue(QStringLiteral("cart.0.ean")), 2499990013127LL);
        QCOMPARE(purchases.first().getIntValue(QStringLiteral("total_cents")), 1312);
        QCOMPARE(refusalOf([&] {
                     m_shop.payEc(cartOf(2499990013127LL, "", 1), euros(1312), QString(), checkoutId);
                 }).status,
                 409);
        // The older way of asking for the credit with the purchase credits nothing more either.
        const Json viaPurchase =
            m_shop.service->post(QStringLiteral("/api/fennaquist/account-transactions/topup/") + group,
                                 Json{{"amountCents", 1312},
                                      {"type", "topup_ec"},
                                      {"note", ""},
                                      {"purchaseId", first["purchase_id"]}});
        QCOMPARE(text(viaPurchase["id"]), text(first["id"]));
        QCOMPARE(balanceOf(group), before + 1312);
        QVERIFY(openTopups().empty());
    }

    void unpaidTopupCreditsNothing() {
        const QString group = QStringLiteral("grp000000000003");
        const qint64 before = balanceOf(group);
        const QString reader = m_shop.pair(freshCode());
        const QString checkoutId = startTopup(reader, group, 500, QString());
        QCOMPARE(refusalOf([&] { m_shop.service->post(kTopups + checkoutId, Json::object()); }).status, 400);
        m_shop.settle(checkoutId, "failed");
        QCOMPARE(refusalOf([&] { m_shop.service->post(kTopups + checkoutId, Json::object()); }).status, 400);
        QCOMPARE(refusalOf([&] {
                     m_shop.service->post(kTopups + QStringLiteral("abcdefghijklmno"), Json::object());
                 }).status,
                 404);
        QCOMPARE(balanceOf(group), before);
        QVERIFY(m_shop.purchasesOf(checkoutId).isEmpty());
    }

    // A paid top-up whose credit failed (here: the top-up product was taken out of the range while the
    // customer paid) stays listed with its reason until a clerk credits it, once.
    void failedCreditStaysOpenUntilADeskCreditsIt() {
        const QString group = QStringLiteral("grp000000000004");
        const qint64 before = balanceOf(group);
        const QString reader = m_shop.pair(freshCode());
        const QString checkoutId = startTopup(reader, group, 2000, QStringLiteral("Nachmittag"));
        setTopupProductActive(false);
        m_shop.settle(checkoutId, "success");
        Json open;
        QTRY_VERIFY(!(open = openTopups()).empty() && !open[0]["error"].get<std::string>().empty());
        QCOMPARE(open.size(), size_t(1));
        QCOMPARE(text(open[0]["transaction_id"]), checkoutId);
        QCOMPARE(text(open[0]["group"]), group);
        QCOMPARE(open[0]["amount_cents"].get<qint64>(), 2000);
        QCOMPARE(text(open[0]["note"]), QStringLiteral("Nachmittag"));
        QCOMPARE(balanceOf(group), before);

        setTopupProductActive(true);
        const Json credited = m_shop.service->post(kTopups + checkoutId, Json::object());
        QCOMPARE(credited["new_balance"].get<qint64>(), before + 2000);
        FQ_COMPARE_JSON(m_shop.service->post(kTopups + checkoutId, Json::object()), credited);
        QCOMPARE(balanceOf(group), before + 2000);
        QVERIFY(openTopups().empty());
        QCOMPARE(refusalOf([&] { m_shop.cashier->call("GET", kTopups + QStringLiteral("open")); }).status,
                 403);
    }

    // A price change between scan and payment is a few cents; a cart far from what the terminal took
    // is another sale: refused, with no stock and no purchase booked, and the paid checkout left
    // unbooked for the desk. At the tolerance itself the sale is booked at what was taken.
    void saleFarFromWhatWasPaidIsRefused_data() {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<qint64>("paidBelowCart"); // negative: paid more than the cart costs
        QTest::addColumn<bool>("booked");
        QTest::newRow("ten juices for one cent") << 10 << qint64(10 * 189 - 1) << false;
        QTest::newRow("2,01 € less") << 3 << qint64(201) << false;
        QTest::newRow("2,01 € more") << 1 << qint64(-201) << false;
        QTest::newRow("2,00 € less") << 3 << qint64(200) << true;
        QTest::newRow("2,00 € more") << 1 << qint64(-200) << true;
    }
    void saleFarFromWhatWasPaidIsRefused() {
        QFETCH(int, pieces);
        QFETCH(qint64, paidBelowCart);
        QFETCH(bool, booked);
        const pocketbase::RecordModel juice = m_shop.product(kJuice);
        const qint64 stockBefore = juice.getIntValue(QStringLiteral("stock"));
        const qint64 paid = pieces * juice.getIntValue(QStringLiteral("price_gross_cents")) - paidBelowCart;
        const QString checkoutId = m_shop.paidCheckout(paid);
        const std::string cart = cartOf(kJuiceEan, "100020", static_cast<double>(pieces));
        if (!booked) {
            const Refusal refused =
                refusalOf([&] { m_shop.payEc(cart, euros(paid), m_shop.openTss(), checkoutId); });
            QCOMPARE(refused.status, 400);
            QVERIFY2(refused.message.contains(QStringLiteral("nicht als dieser Einkauf verbucht")),
                     qPrintable(refused.message));
            QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")), stockBefore);
            QCOMPARE(m_shop.purchasesOf(checkoutId).size(), 0);
            return;
        }
        const Json answer = m_shop.payEc(cart, euros(paid), m_shop.openTss(), checkoutId);
        QCOMPARE(answer["price_difference_cents"].get<qint64>(), -paidBelowCart);
        QCOMPARE(m_shop.product(kJuice).getIntValue(QStringLiteral("stock")), stockBefore - pieces);
        QCOMPARE(m_shop.purchasesOf(checkoutId).size(), 1);
    }

    void ecPaymentNeedsLogin() {
        const fqtest::RawReply guest = fqtest::rawRequest(
            m_nam, m_shop.server.url() + QStringLiteral("/api/fennaquist/payment/ec"), "POST",
            R"({"cart":"[]","expectedGrossTotal":"0.00","tss_id":"","sumup_tx_id":"abcdefghijklmno"})");
        QCOMPARE(guest.status, 401);
    }
};

QTEST_GUILESS_MAIN(TestCardTerminal)
#include "tst_card_terminal.moc"
