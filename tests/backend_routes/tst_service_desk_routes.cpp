// The service desk's routes of the running fennaquist-backend, called through the client library as
// the desk calls them: payment cards, top-ups (idempotent on the terminal purchase), deposit totals,
// invoice addresses and invoice mail delivered to a real local SMTP server. Every route refuses
// missing and forged tokens, cashiers and malformed bodies with nothing changed.

#include "card_payment.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "shopping_groups/route_client.h"
#include "support/route_reply.h"
#include "support/smtp_sink.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>
#include <optional>

using pocketbase::ClientException;
using pocketbase::Json;
using pocketbase::PocketBase;

namespace {

using Client = fqtest::RouteClient;

using fqtest::Reply;

// A token of the right shape with a future "exp", signed with a key the server never issued.
QString forgedToken() {
    // Encodes one token segment as unpadded base64url, the form each of the three dot-separated
    // parts of a JWT takes.
    const auto part = [](const QByteArray& json) {
        return QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // The payload expires an hour from now, so the server cannot refuse the token as expired or
    // malformed; only the signature check can turn it away.
    const QByteArray payload =
        QJsonDocument(QJsonObject{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 3600},
                                  {QStringLiteral("id"), QStringLiteral("usr000000000001")},
                                  {QStringLiteral("type"), QStringLiteral("auth")}})
            .toJson(QJsonDocument::Compact);
    // The header claims HS256, but the third segment is a fixed text computed from no key at all,
    // so no server key can produce it.
    return part("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + QLatin1Char('.') + part(payload) +
           QStringLiteral(".c2lnbmF0dXJl");
}

// The group the card, address, conflicting top-up and resend tests act on.
const QString kGroup = QStringLiteral("grp000000000002");          // VCP Stamm Greifen Kassel, two addresses
const QString kTopupGroup = QStringLiteral("grp000000000003");     // BdP Stamm Wikinger Göttingen
// refusesResendWithoutAddressOrInvoice empties this group's addresses, so every fingerprint taken
// after that sees the change.
const QString kNoAddressGroup = QStringLiteral("grp000000000006"); // its addresses are removed below
const QString kShoppingGroup = QStringLiteral("sgr000000000002");
const QString kMemberGroup = QStringLiteral("grp000000000009"); // in kShoppingGroup

} // namespace

// QTest runs the private slots in the order they are declared, and they share one running server
// and one SMTP sink, so balances, card codes, stored addresses, the SMTP settings and the mails
// the sink has received all carry over from one test to the next.
class TestServiceDeskRoutes : public QObject {
    Q_OBJECT

private:
    // The "--test-hooks" argument is what makes the api/fennaquist/test/records routes answer;
    // terminalPurchase and the PATCH in mailerNeverWritesStoredAddressesRaw use them. The 200 ms
    // retry interval lets the retry test see failed attempts pile up well within its timeout.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{
        true, {QStringLiteral("--test-hooks")}, {QStringLiteral("FENNAQUIST_MAIL_RETRY_MS=200")}}};
    // The sink keeps every message it has received for the whole run, so the mail checks filter by
    // the invoice's subject instead of counting everything.
    fqtest::SmtpSink m_smtp;
    // The three signed-in clients are built in initTestCase and built anew after the server
    // restart in resendsInvoicesThroughSmtp.
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;
    std::unique_ptr<Client> m_cashier;
    // Incremented before each use, so the hook purchases get RE-TEST-1, RE-TEST-2, and so on, and
    // no two share an invoice number.
    int m_invoiceCounter = 0;

    // Lets callers leave out the body; routes that take none get an empty JSON object.
    Reply send(Client& client, const QByteArray& method, const QString& path,
               const Json& body = Json::object()) {
        return client.send(method, path, body);
    }

    // What the refusal tests compare before and after: every table a desk route writes.
    QString fingerprint() {
        // Opens a separate read-only connection named "fp" on the server's data.db and runs one
        // group_concat per table. Only the row count of mail_outbox enters the result, so a new
        // outbox row shows up but a status change does not. The purchases table is left out on
        // purpose, which is why creditsATerminalTopUpOnce can add hook purchases between two
        // fingerprints.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fp"));
        db.setDatabaseName(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QString out;
        if (db.open()) {
            for (const char* sql : {"SELECT group_concat(id || ':' || amount_cents || ':' || type, ',') FROM "
                                    "account_transactions",
                                    "SELECT group_concat(code || ':' || is_active || ':' || "
                                    "associated_group, ',') FROM payment_cards",
                                    "SELECT group_concat(id || ':' || emails, ',') FROM groups",
                                    "SELECT group_concat(id || ':' || emails, ',') FROM shopping_groups",
                                    "SELECT count(*) FROM mail_outbox"}) {
                QSqlQuery q(db);
                q.exec(QString::fromLatin1(sql));
                // An empty table makes group_concat yield NULL, which becomes an empty string
                // here; "?" appears only when the query gives no row at all. The '|' after each
                // result keeps one table's text from running into the next.
                out += (q.next() ? q.value(0).toString() : QStringLiteral("?")) + QLatin1Char('|');
            }
            db.close();
        }
        // The handle is released before removeDatabase, because Qt warns about, and keeps, a
        // connection that is still referenced.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("fp"));
        return out;
    }

    // Computes the balance by summing amount_cents over every account transaction of the group,
    // read through the admin client. waitFor blocks until the client's task has finished.
    qint64 balance(const QString& groupId) {
        pocketbase::ListOptions options;
        options.filter = QStringLiteral("group = '%1'").arg(groupId);
        const auto list = fqtest::waitFor(
            m_admin->pb().collection(QStringLiteral("account_transactions")).getFullList(options));
        qint64 sum = 0;
        for (const auto& tx : list)
            sum += tx.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }

    // A booked terminal sale, written through the test hooks: the top-up product for `cents`, or a
    // normal article.
    QString terminalPurchase(qint64 cents, bool topupProduct) {
        // For the top-up product, the cents are written into the EAN: 1312 cents gives
        // 2499990000000 + 13120 = 2499990013120. The ordinary article always uses the same fixed
        // EAN.
        Json line = Json::object();
        line["product"] = topupProduct ? "prd000000000122" : "prd000000000006";
        line["ean"] = topupProduct ? Json(qint64(2499990000000) + cents * 10) : Json(qint64(4174990076188));
        line["special_type"] = topupProduct ? "price_coded" : "none";
        line["amount"] = 1.0;
        line["total_cents"] = cents;
        Json purchase = Json::object();
        purchase["payment_method"] = "sumup";
        purchase["total_cents"] = cents;
        purchase["cart"] = Json::array({line});
        // Each purchase gets its own invoice number, so mailsFor can find a purchase's mails by
        // their subject alone.
        purchase["invoice_number"] = QStringLiteral("RE-TEST-%1").arg(++m_invoiceCounter).toStdString();
        const Reply r = send(*m_admin, "POST", QStringLiteral("api/fennaquist/test/records/purchases"),
                             Json{{"records", Json::array({purchase})}});
        // A refused write is only logged here; the id is still read from the reply's first item.
        if (r.status != 200)
            qWarning() << r.message();
        return QString::fromStdString(r.body["items"][0]["id"].get<std::string>());
    }

    // Returns the purchase id of a card payment of the group (see payWithGroupCard).
    QString cardPayment(const QString& groupId) {
        // Callers check that the returned id is not empty, since the payment helper reports
        // failure that way.
        return fqtest::payWithGroupCard(*m_admin, *m_service, groupId);
    }

    void configureSmtp(quint16 port) {
        QFile file(QDir(m_server.dataDir()).filePath(QStringLiteral("shop.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray settings =
            QByteArray("{\"name\": \"Lagerladen Test\", \"smtp\": {\"host\": \"127.0.0.1\", ") +
            "\"port\": " + QByteArray::number(port) +
            ", \"security\": \"none\", \"from\": \"Lagerladen <laden@lager.example>\"}}";
        file.write(settings);
    }

    // Without shop.json, a resend reports smtp_configured as false and the mail just waits in the
    // outbox.
    void unconfigureSmtp() { QFile::remove(QDir(m_server.dataDir()).filePath(QStringLiteral("shop.json"))); }

    // Returns "status:attempts" for one outbox entry, for example "queued:0" or "sent:0", or an
    // empty string while no such row exists. It uses a connection of its own named "ob", so it
    // never clashes with the "fp" or "ox" connections.
    QString outboxStatus(const QString& id) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ob"));
        db.setDatabaseName(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
        QString status;
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT status || ':' || attempts FROM mail_outbox WHERE id = :id"));
            q.bindValue(QStringLiteral(":id"), id);
            q.exec();
            status = q.next() ? q.value(0).toString() : QString();
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("ob"));
        return status;
    }

    // The outbox entry a purchase's invoice mail was queued in: status, and the recipients that got it
    // and that were refused (JSON texts), or nothing while there is none.
    struct OutboxEntry {
        QString status;
        // Null when the column is empty; otherwise parsed from the JSON text the server stored.
        Json delivered;
        Json refused;
    };
    // Picks the newest outbox row of the purchase, ordered by created, so a later resend would
    // replace an earlier entry in the result. Callers use value_or(OutboxEntry{}) so that the
    // status reads empty until the row appears.
    std::optional<OutboxEntry> outboxOf(const QString& purchaseId) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ox"));
        db.setDatabaseName(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
        std::optional<OutboxEntry> entry;
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT status, delivered_to, refused_recipients FROM mail_outbox "
                                     "WHERE purchase = :p ORDER BY created DESC LIMIT 1"));
            q.bindValue(QStringLiteral(":p"), purchaseId);
            q.exec();
            if (q.next()) {
                // An empty column is parsed as the text "null" instead of being passed to the
                // parser as empty text.
                const auto json = [](const QVariant& v) {
                    return Json::parse(v.toString().isEmpty() ? std::string("null")
                                                              : v.toString().toStdString());
                };
                entry = OutboxEntry{q.value(0).toString(), json(q.value(1)), json(q.value(2))};
            }
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("ox"));
        return entry;
    }

    // The messages the sink received for a purchase's invoice.
    QList<fqtest::SmtpSink::Message> mailsFor(const QString& purchaseId) {
        // Reads the purchase's invoice number through the admin client, then keeps only those sink
        // messages whose Subject header is exactly "Rechnung " followed by that number.
        const auto bought =
            fqtest::waitFor(m_admin->pb().collection(QStringLiteral("purchases")).getOne(purchaseId));
        const QByteArray subject =
            "Rechnung " + bought.getStringValue(QStringLiteral("invoice_number")).toUtf8();
        QList<fqtest::SmtpSink::Message> out;
        for (const fqtest::SmtpSink::Message& m : m_smtp.messages()) {
            if (m.header("Subject") == subject)
                out.append(m);
        }
        return out;
    }

private Q_SLOTS:
    // The server and the sink must be running before the clients sign in. If either one fails to
    // start, initTestCase fails and QTest runs none of the tests.
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY2(m_smtp.start(), qPrintable(m_smtp.errorString()));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_service = fqtest::signedIn(m_server.url(), fqtest::kDemoService);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
    }

    // First, every route is called with a body it would accept, by three callers: nobody (401),
    // the forged token (401) and a cashier (403). That gives 7 × 3 = 21 rows, and any refusal in
    // them can only come from missing rights. Then come malformed bodies sent by the service
    // account, each expected to give 400.
    void refusesWithoutRightsOrWithBadBodies_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("status");
        const QString purchase = QStringLiteral("api/fennaquist/purchases/%1/resend");
        struct Route {
            const char* name;
            QByteArray method;
            QString path;
            QByteArray goodBody;
        };
        const QList<Route> routes{
            {"issue card", "POST", QStringLiteral("api/fennaquist/groups/%1/cards").arg(kGroup),
             "{\"code\":\"ZYNNEW1\"}"},
            {"block card", "POST", QStringLiteral("api/fennaquist/cards/crd000000000004/deactivate"), "{}"},
            {"resend", "POST", purchase.arg(QStringLiteral("xxxxxxxxxxxxxxx")), "{}"},
            {"deposits", "POST", QStringLiteral("api/fennaquist/deposit-transactions/"),
             "{\"group_ids\":[\"grp000000000002\"]}"},
            {"group emails", "PUT", QStringLiteral("api/fennaquist/groups/%1/emails").arg(kGroup),
             "{\"emails\":[\"neu@example.org\"]}"},
            {"shopping-group emails", "PUT",
             QStringLiteral("api/fennaquist/shopping-groups/%1/emails").arg(kShoppingGroup),
             "{\"emails\":[\"neu@example.org\"]}"},
            {"top-up", "POST", QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(kGroup),
             "{\"amountCents\":500,\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":null}"},
        };
        for (const Route& r : routes) {
            for (const auto& [who, status] :
                 {std::pair{"nobody", 401}, std::pair{"forged", 401}, std::pair{"cashier", 403}})
                QTest::addRow("%s, %s", r.name, who)
                    << r.method << r.path << r.goodBody << QString::fromLatin1(who) << status;
        }
        // Malformed bodies from a member of staff.
        const auto bad = [](const char* name, QByteArray method, QString path, QByteArray body) {
            // Bad-body rows always use the service client and expect 400.
            QTest::addRow("%s", name) << method << path << body << QStringLiteral("service") << 400;
        };
        const QString cards = QStringLiteral("api/fennaquist/groups/%1/cards").arg(kGroup);
        bad("card: no code", "POST", cards, "{}");
        bad("card: blank code", "POST", cards, "{\"code\":\"   \"}");
        bad("card: code with a blank inside", "POST", cards, "{\"code\":\"ZYN 123\"}");
        bad("card: number as code", "POST", cards, "{\"code\":123}");
        // A code of 200 letters 'A'.
        bad("card: absurd length", "POST", cards, QByteArray("{\"code\":\"") + QByteArray(200, 'A') + "\"}");
        // This body is not JSON; the test method sends it as a JSON string.
        bad("card: not JSON", "POST", cards, "code=ZYN1");
        const QString emails = QStringLiteral("api/fennaquist/groups/%1/emails").arg(kGroup);
        bad("emails: missing", "PUT", emails, "{}");
        bad("emails: not a list", "PUT", emails, "{\"emails\":\"a@b.example\"}");
        bad("emails: one invalid", "PUT", emails, "{\"emails\":[\"ok@example.org\",\"kein-at\"]}");
        bad("emails: number", "PUT", emails, "{\"emails\":[7]}");
        // A blank around an address is refused, not trimmed, whereas issuesAndBlocksCards shows
        // that blanks around a card code are trimmed.
        bad("emails: blanks around", "PUT", emails, "{\"emails\":[\" a@example.org\"]}");
        const QString deposits = QStringLiteral("api/fennaquist/deposit-transactions/");
        bad("deposits: missing ids", "POST", deposits, "{}");
        bad("deposits: empty list", "POST", deposits, "{\"group_ids\":[]}");
        // An unknown group inside the list is a bad body (400), not a 404.
        bad("deposits: unknown group", "POST", deposits, "{\"group_ids\":[\"nosuchgroup0000\"]}");
        const QString topup = QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(kGroup);
        bad("top-up: zero", "POST", topup,
            "{\"amountCents\":0,\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":null}");
        // 100000 cents is refused, while topsUpByTransfer books 99999, so the route's upper limit
        // lies between the two.
        bad("top-up: 1000 euros", "POST", topup,
            "{\"amountCents\":100000,\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":null}");
        bad("top-up: fraction", "POST", topup,
            "{\"amountCents\":12.5,\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":null}");
        bad("top-up: text amount", "POST", topup,
            "{\"amountCents\":\"500\",\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":null}");
        bad("top-up: unknown type", "POST", topup,
            "{\"amountCents\":500,\"type\":\"gift\",\"note\":\"\",\"purchaseId\":null}");
        // These rows fix the pairing: topup_ec needs a purchaseId, and topup_transfer must carry
        // null there.
        bad("top-up: terminal without purchase", "POST", topup,
            "{\"amountCents\":500,\"type\":\"topup_ec\",\"note\":\"\",\"purchaseId\":null}");
        bad("top-up: transfer with purchase", "POST", topup,
            "{\"amountCents\":500,\"type\":\"topup_transfer\",\"note\":\"\",\"purchaseId\":"
            "\"abcdefghijklmno\"}");
        bad("top-up: unknown purchase", "POST", topup,
            "{\"amountCents\":500,\"type\":\"topup_ec\",\"note\":\"\",\"purchaseId\":\"abcdefghijklmno\"}");
        // A line break in the note is refused, although topsUpByTransfer shows that blanks around
        // a note are kept.
        bad("top-up: line break in note", "POST", topup,
            "{\"amountCents\":500,\"type\":\"topup_transfer\",\"note\":\"a\\nb\",\"purchaseId\":null}");
    }
    // Each row gets a fresh unauthenticated client. For the "forged" row, the forged token is
    // saved into that client's store with an empty record, so it is sent as if it came from a real
    // sign-in.
    void refusesWithoutRightsOrWithBadBodies() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, who);
        QFETCH(int, status);
        Client anonymous(m_server.url());
        if (who == QLatin1String("forged"))
            anonymous.store().save(forgedToken(), pocketbase::RecordModel());
        Client& client = who == QLatin1String("cashier")   ? *m_cashier
                         : who == QLatin1String("service") ? *m_service
                                                           : anonymous;
        const QString before = fingerprint();
        // pocketbase::parseJson gives no value for text that is not JSON, as in the "card: not
        // JSON" row.
        const std::optional<Json> parsed = pocketbase::parseJson(body);
        // A body that is no JSON goes out as a JSON string, which the routes refuse as well.
        const Reply r = send(client, method, path, parsed ? *parsed : Json(body.toStdString()));
        QCOMPARE(r.status, status);
        // Every refusal must also carry a message; on failure, the reply body is printed.
        QVERIFY2(!r.message().isEmpty(), r.body.dump().c_str());
        // The same five tables before and after the call prove the refusal changed nothing.
        QCOMPARE(fingerprint(), before);
    }

    // "ec" is the card terminal's payment route, so such a card could never pay; and a scanner may
    // send a code in either case, so a code differing from a stored one only in case is taken.
    void refusesCardCodesThatCouldNeverPayAlone_data() {
        // Each row pairs a code with the validation code expected on the "code" field:
        // "validation_invalid_value" for "ec" in any case, and "validation_not_unique" for a case
        // variant of a stored code.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("fieldCode");
        QTest::newRow("ec") << "ec"
                            << "validation_invalid_value";
        QTest::newRow("EC") << "EC"
                            << "validation_invalid_value";
        QTest::newRow("Ec") << "Ec"
                            << "validation_invalid_value";
        QTest::newRow("a stored code in lower case") << "zyn1720885"
                                                     << "validation_not_unique";
        QTest::newRow("a stored code in mixed case") << "Zyn1720885"
                                                     << "validation_not_unique";
    }
    // Sent by the service account with a well-formed body, so the 400 can only come from the code
    // rule.
    void refusesCardCodesThatCouldNeverPayAlone() {
        QFETCH(QString, code);
        QFETCH(QString, fieldCode);
        const QString before = fingerprint();
        const Reply r = send(*m_service, "POST", QStringLiteral("api/fennaquist/groups/%1/cards").arg(kGroup),
                             Json{{"code", code.toStdString()}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.fieldCode("code"), fieldCode.toStdString());
        QVERIFY2(!r.message().isEmpty(), r.body.dump().c_str());
        QCOMPARE(fingerprint(), before);
    }

    // Blanks around the code are trimmed: "  ZYN7770001 " comes back as "ZYN7770001", active and
    // tied to kGroup.
    void issuesAndBlocksCards() {
        const QString path = QStringLiteral("api/fennaquist/groups/%1/cards").arg(kGroup);
        const Reply issued = send(*m_service, "POST", path, Json{{"code", "  ZYN7770001 "}});
        QCOMPARE(issued.status, 200);
        QCOMPARE(issued.body["code"], "ZYN7770001");
        QCOMPARE(issued.body["is_active"], true);
        QCOMPARE(issued.body["associated_group"], kGroup.toStdString());

        // The same code again, also for another group: refused on the field.
        const QString before = fingerprint();
        // Codes are unique across all groups, so issuing the same code for kTopupGroup is refused
        // as well, with the exact German message checked.
        const Reply again =
            send(*m_service, "POST", QStringLiteral("api/fennaquist/groups/%1/cards").arg(kTopupGroup),
                 Json{{"code", "ZYN7770001"}});
        QCOMPARE(again.status, 400);
        QCOMPARE(again.fieldCode("code"), "validation_not_unique");
        QCOMPARE(again.message(), QStringLiteral("Diese Karte ist bereits vergeben."));
        QCOMPARE(fingerprint(), before);

        // The new card pays; blocked, it no longer does.
        const Json cart =
            Json::array({Json{{"ean", 4174990076188LL}, {"internalProductCode", "100001"}, {"amount", 1.0}}});
        const Json payment{{"cart", cart.dump()}, {"expectedGrossTotal", "0.84"}, {"tss_id", ""}};
        QCOMPARE(
            send(*m_cashier, "POST", QStringLiteral("api/fennaquist/payment/ZYN7770001"), payment).status,
            200);
        // Cards are blocked by record id, not by code, so the id from the issue reply is used.
        const QString id = QString::fromStdString(issued.body["id"].get<std::string>());
        const Reply blocked = send(
            *m_service, "POST", QStringLiteral("api/fennaquist/cards/%1/deactivate").arg(id), Json::object());
        QCOMPARE(blocked.status, 200);
        QCOMPARE(blocked.body["is_active"], false);
        // The same payment with the blocked card is refused with 400 and a message containing
        // "gesperrt".
        const Reply refused =
            send(*m_cashier, "POST", QStringLiteral("api/fennaquist/payment/ZYN7770001"), payment);
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.message().contains(QStringLiteral("gesperrt")));
        // The body defaults to an empty object; an unknown card id gives 404.
        QCOMPARE(send(*m_service, "POST", QStringLiteral("api/fennaquist/cards/nosuchcard00000/deactivate"))
                     .status,
                 404);
    }

    void replacesInvoiceAddressesInOrder() {
        const Json list =
            Json::array({"z@example.org", "a@example.org", "z@example.org", "jörg@bücher.example"});
        const Reply r =
            send(*m_service, "PUT", QStringLiteral("api/fennaquist/groups/%1/emails").arg(kTopupGroup),
                 Json{{"emails", list}});
        QCOMPARE(r.status, 200);
        const auto group =
            fqtest::waitFor(m_admin->pb().collection(QStringLiteral("groups")).getOne(kTopupGroup));
        QCOMPARE(group.data()["emails"], list);

        // An empty list is valid and clears a shopping group's addresses; the reply echoes the
        // stored list. An unknown shopping group gives 404.
        const Reply shared = send(
            *m_service, "PUT", QStringLiteral("api/fennaquist/shopping-groups/%1/emails").arg(kShoppingGroup),
            Json{{"emails", Json::array()}});
        QCOMPARE(shared.status, 200);
        QCOMPARE(shared.body["emails"], Json::array());
        QCOMPARE(send(*m_service, "PUT",
                      QStringLiteral("api/fennaquist/shopping-groups/nosuchgroup0000/emails"),
                      Json{{"emails", Json::array()}})
                     .status,
                 404);
    }

    // The deposit and return totals are compared as differences, because earlier tests may already
    // have booked sales for these groups.
    void sumsDepositsOverMembers() {
        const QStringList members{QStringLiteral("grp000000000004"), QStringLiteral("grp000000000005")};
        const auto totals = [&] {
            return send(
                *m_service, "POST", QStringLiteral("api/fennaquist/deposit-transactions/"),
                Json{{"group_ids", Json::array({members[0].toStdString(), members[1].toStdString()})}});
        };
        const Reply before = totals();
        QCOMPARE(before.status, 200);
        // The expected 60 and -30 rest on the cart that payWithGroupCard sends; a change to that
        // cart changes these numbers.
        QVERIFY(!cardPayment(members[0]).isEmpty());
        QVERIFY(!cardPayment(members[1]).isEmpty());
        const Reply after = totals();
        // Each sale: two bottles' deposit paid (2 × 0,15 €), one given back (−0,15 €).
        QCOMPARE(after.body["deposit_total_cents"].get<qint64>() -
                     before.body["deposit_total_cents"].get<qint64>(),
                 60);
        QCOMPARE(after.body["return_total_cents"].get<qint64>() -
                     before.body["return_total_cents"].get<qint64>(),
                 -30);
    }

    // 99999 cents is one cent below the amount that refusesWithoutRightsOrWithBadBodies sees
    // refused. The note keeps its surrounding blanks, and new_balance in the reply must agree with
    // the balance summed from the transactions.
    void topsUpByTransfer() {
        const qint64 start = balance(kTopupGroup);
        const Reply r = send(*m_service, "POST",
                             QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(kTopupGroup),
                             Json{{"amountCents", 99999},
                                  {"type", "topup_transfer"},
                                  {"note", " Überweisung vom 23.05 "},
                                  {"purchaseId", nullptr}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["type"], "topup_transfer");
        QCOMPARE(r.body["note"], " Überweisung vom 23.05 ");
        QCOMPARE(r.body["new_balance"].get<qint64>(), start + 99999);
        QCOMPARE(balance(kTopupGroup), start + 99999);
    }

    // A top-up product sale of 1312 cents, so its EAN ends in 13120, and the top-up asks for
    // exactly that amount.
    void creditsATerminalTopUpOnce() {
        const QString purchase = terminalPurchase(1312, true);
        const QString path = QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(kTopupGroup);
        const Json body{{"amountCents", 1312},
                        {"type", "topup_ec"},
                        {"note", ""},
                        {"purchaseId", purchase.toStdString()}};
        const qint64 start = balance(kTopupGroup);
        const Reply first = send(*m_service, "POST", path, body);
        QCOMPARE(first.status, 200);
        QCOMPARE(balance(kTopupGroup), start + 1312);
        // Asked again (the first answer got lost): the same answer, nothing credited twice.
        const Reply second = send(*m_service, "POST", path, body);
        QCOMPARE(second.status, 200);
        // The repeat returns the first transaction's id instead of booking a new one.
        QCOMPARE(second.body["id"], first.body["id"]);
        QCOMPARE(balance(kTopupGroup), start + 1312);

        // The purchases the hooks add below are not part of the fingerprint, so only account
        // transactions and the other listed tables are compared.
        const QString before = fingerprint();
        Json otherAmount = body;
        otherAmount["amountCents"] = 1300;
        // A purchase already used for a top-up gives 409 for a different amount and also for a
        // different group.
        QCOMPARE(send(*m_service, "POST", path, otherAmount).status, 409);
        QCOMPARE(send(*m_service, "POST",
                      QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(kGroup), body)
                     .status,
                 409);
        // A purchase of something else, or of a different amount, credits nothing.
        Json normal = body;
        // A sale of an ordinary article cannot back a terminal top-up; the refusal is reported on
        // the purchaseId field.
        normal["purchaseId"] = terminalPurchase(1312, false).toStdString();
        const Reply notTopup = send(*m_service, "POST", path, normal);
        QCOMPARE(notTopup.status, 400);
        QCOMPARE(notTopup.fieldCode("purchaseId"), "validation_invalid_value");
        Json wrongAmount = body;
        // A top-up product sale of 2000 cents does not match amountCents 1312 and is refused with
        // 400.
        wrongAmount["purchaseId"] = terminalPurchase(2000, true).toStdString();
        QCOMPARE(send(*m_service, "POST", path, wrongAmount).status, 400);
        // Only the two test purchases were added; no account transaction.
        QCOMPARE(fingerprint(), before);
    }

    // With shop.json removed, a resend still answers 200, but reports smtp_configured as false and
    // leaves the entry queued with no attempt made.
    void resendsInvoicesThroughSmtp() {
        unconfigureSmtp();
        const QString purchase = cardPayment(kGroup);
        QVERIFY(!purchase.isEmpty());
        const QString path = QStringLiteral("api/fennaquist/purchases/%1/resend").arg(purchase);
        const Reply queued = send(*m_service, "POST", path);
        QCOMPARE(queued.status, 200);
        QCOMPARE(queued.body["smtp_configured"], false);
        QVERIFY(queued.message().contains(QStringLiteral("Kein Mailserver eingerichtet")));
        const QString entry = QString::fromStdString(queued.body["id"].get<std::string>());
        QCOMPARE(outboxStatus(entry), QStringLiteral("queued:0"));

        // Mail waiting in the outbox goes out after a restart with a mail server set up.
        m_server.stop();
        configureSmtp(m_smtp.port());
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_service = fqtest::signedIn(m_server.url(), fqtest::kDemoService);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
        QTRY_COMPARE_WITH_TIMEOUT(outboxStatus(entry), QStringLiteral("sent:0"), 30000);
        // The card payment's own invoice mail and the resent one, among the mails of earlier tests.
        const auto bought =
            fqtest::waitFor(m_admin->pb().collection(QStringLiteral("purchases")).getOne(purchase));
        const QByteArray subject =
            "Rechnung " + bought.getStringValue(QStringLiteral("invoice_number")).toUtf8();
        QList<fqtest::SmtpSink::Message> messages;
        for (const fqtest::SmtpSink::Message& m : m_smtp.messages()) {
            if (m.header("Subject") == subject)
                messages.append(m);
        }
        QCOMPARE(messages.size(), 2);
        const fqtest::SmtpSink::Message& mail = messages.last();
        // The envelope recipients are kGroup's two stored addresses, in their stored order.
        QCOMPARE(mail.envelopeRecipients, (QStringList{QStringLiteral("rechnung@vcp-greifen.example"),
                                                       QStringLiteral("miriam.seidel@vcp-greifen.example")}));
        QVERIFY(mail.header("Subject").startsWith("Rechnung RE-"));
        QVERIFY(mail.header("From").contains("laden@lager.example"));
        // The attachment must begin with the PDF signature "%PDF", its file name with
        // "Rechnung_RE-", and the text part with the greeting.
        QVERIFY(mail.part("application/pdf").startsWith("%PDF"));
        QVERIFY(mail.partFilename("application/pdf").startsWith("Rechnung_RE-"));
        QVERIFY(mail.part("text/plain").startsWith("Guten Tag,"));
    }

    // The settings point to the sink, but the sink is stopped, so every attempt fails and the
    // entry stays queued while its attempt count rises.
    void retriesWhileTheMailServerIsDown() {
        configureSmtp(m_smtp.port());
        m_smtp.stop();
        const QString purchase = cardPayment(kGroup);
        const Reply queued =
            send(*m_service, "POST", QStringLiteral("api/fennaquist/purchases/%1/resend").arg(purchase));
        QCOMPARE(queued.status, 200);
        QCOMPARE(queued.body["smtp_configured"], true);
        const QString entry = QString::fromStdString(queued.body["id"].get<std::string>());
        // Still queued but no longer at 0 attempts means at least one attempt has failed.
        QTRY_VERIFY_WITH_TIMEOUT(outboxStatus(entry).startsWith(QStringLiteral("queued:")) &&
                                     outboxStatus(entry) != QStringLiteral("queued:0"),
                                 30000);
        // The settings are written again with the port the restarted sink reports, and the entry
        // must then be sent.
        QVERIFY2(m_smtp.start(), qPrintable(m_smtp.errorString()));
        configureSmtp(m_smtp.port());
        QTRY_VERIFY_WITH_TIMEOUT(outboxStatus(entry).startsWith(QStringLiteral("sent:")), 30000);
    }

    // A sale without any group has nobody to send an invoice to: 400, and nothing changed.
    void refusesResendWithoutAddressOrInvoice() {
        const QString anonymous = terminalPurchase(500, false);
        const QString before = fingerprint();
        const Reply noGroup =
            send(*m_service, "POST", QStringLiteral("api/fennaquist/purchases/%1/resend").arg(anonymous));
        QCOMPARE(noGroup.status, 400);
        QCOMPARE(fingerprint(), before);
        // Emptying the group's addresses changes the fingerprint, so the check for the second
        // refusal uses a fingerprint taken afterwards.
        QCOMPARE(send(*m_service, "PUT",
                      QStringLiteral("api/fennaquist/groups/%1/emails").arg(kNoAddressGroup),
                      Json{{"emails", Json::array()}})
                     .status,
                 200);
        const QString noAddress = cardPayment(kNoAddressGroup);
        QVERIFY(!noAddress.isEmpty());
        // Taken after the card payment, since the payment itself writes rows such as account
        // transactions.
        const QString afterPayment = fingerprint();
        const Reply r =
            send(*m_service, "POST", QStringLiteral("api/fennaquist/purchases/%1/resend").arg(noAddress));
        QCOMPARE(r.status, 400);
        QCOMPARE(r.message(),
                 QStringLiteral("Für diese Gruppe sind keine E-Mail-Adressen für Rechnungen hinterlegt."));
        QCOMPARE(fingerprint(), afterPayment);
        // An unknown purchase gives 404, not 400.
        QCOMPARE(send(*m_service, "POST", QStringLiteral("api/fennaquist/purchases/nosuchpurchase0/resend"))
                     .status,
                 404);
    }
    // Addresses that would put a header or an SMTP command into a mail: refused by every route that
    // stores an address, with nothing changed.
    void refusesAddressesThatCarryHeaders_data() {
        // Each row is one address whose characters could end a header or an SMTP line or open a
        // new one: CR LF, a bare LF, U+0085, a quoted blank, or an address literal.
        QTest::addColumn<QString>("address");
        QTest::newRow("escaped CR LF in a quoted local part")
            << QStringLiteral("\"a\\\r\nRCPT TO:<boss@evil.example>\"@example.org");
        QTest::newRow("header after the address")
            << QStringLiteral("kasse@example.org\r\nBcc: boss@evil.example");
        QTest::newRow("bare line feed") << QStringLiteral("kasse@example.org\nBcc: boss@evil.example");
        QTest::newRow("next line (C1)") << QStringLiteral("kasse\u0085@example.org");
        QTest::newRow("quoted blank") << QStringLiteral("\"kasse laden\"@example.org");
        QTest::newRow("address literal") << QStringLiteral("kasse@[192.0.2.1]");
    }
    // The first address is valid and the second is the row's, so the error key "emails.1" shows
    // the refusal names the offending index.
    void refusesAddressesThatCarryHeaders() {
        QFETCH(QString, address);
        const Json list = Json::array({"ok@example.org", address.toStdString()});
        const QString before = fingerprint();
        const Reply group =
            send(*m_service, "PUT", QStringLiteral("api/fennaquist/groups/%1/emails").arg(kGroup),
                 Json{{"emails", list}});
        QCOMPARE(group.status, 400);
        QVERIFY(group.body["data"].contains("emails.1"));
        const Reply shared = send(
            *m_service, "PUT", QStringLiteral("api/fennaquist/shopping-groups/%1/emails").arg(kShoppingGroup),
            Json{{"emails", list}});
        QCOMPARE(shared.status, 400);
        // Forming a new shopping group with these addresses must also be refused, so no shopping
        // group is added, which the fingerprint checks through the shopping_groups table.
        const Reply formed = send(*m_service, "POST", QStringLiteral("api/fennaquist/shopping-groups/create"),
                                  Json{{"groupIds", Json::array({"grp000000000004", "grp000000000005"})},
                                       {"responsibleId", "grp000000000004"},
                                       {"emails", list}});
        QCOMPARE(formed.status, 400);
        QCOMPARE(fingerprint(), before);
    }

    // What an older server stored goes out only as the address rule allows: the mailer refuses the
    // addresses that break it, writes no header and no command of theirs, and delivers to the rest.
    void mailerNeverWritesStoredAddressesRaw() {
        configureSmtp(m_smtp.port());
        const Json stored =
            Json::array({"rechnung@wikinger.example", "kasse@example.org\r\nBcc: boss@evil.example",
                         "\"a\\\r\nRCPT TO:<boss@evil.example>\"@example.org"});
        // The test hook writes the addresses directly, past the route's address rule, so the
        // mailer itself has to deal with them.
        QCOMPARE(send(*m_admin, "PATCH",
                      QStringLiteral("api/fennaquist/test/records/groups/%1").arg(kTopupGroup),
                      Json{{"emails", stored}})
                     .status,
                 200);
        // The card payment queues the invoice mail on its own; the test waits until its outbox
        // entry is "sent".
        const QString purchase = cardPayment(kTopupGroup);
        QVERIFY(!purchase.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(outboxOf(purchase).value_or(OutboxEntry{}).status, QStringLiteral("sent"),
                                  30000);
        const QList<fqtest::SmtpSink::Message> mails = mailsFor(purchase);
        QCOMPARE(mails.size(), 1);
        // Only the clean address is an envelope recipient, and no trace of the injected domain is
        // anywhere in the raw message.
        QCOMPARE(mails.first().envelopeRecipients, QStringList{QStringLiteral("rechnung@wikinger.example")});
        QVERIFY(!mails.first().raw.contains("evil.example"));
        QCOMPARE(mails.first().header("To"), QByteArray("rechnung@wikinger.example"));
        const OutboxEntry entry = *outboxOf(purchase);
        QCOMPARE(entry.delivered, Json::array({"rechnung@wikinger.example"}));
        QCOMPARE(entry.refused.size(), std::size_t(2));
        // Both refused addresses are recorded exactly as stored, in their stored order.
        QCOMPARE(entry.refused[0]["address"], stored[1]);
        QCOMPARE(entry.refused[1]["address"], stored[2]);
    }

    // A recipient the mail server refuses (550) takes nothing from the others: they get the invoice,
    // the refusal is recorded, and nobody gets it twice. Refused by all, the mail fails for good.
    void deliversToTheRecipientsTheServerAccepts_data() {
        // Each row gives the group's addresses, the ones expected to receive the mail and the
        // final outbox status.
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("delivered");
        QTest::addColumn<QString>("status");
        QTest::newRow("one of three refused")
            << QStringList{"rechnung@wikinger.example", "weg@wikinger.example", "kasse@wikinger.example"}
            << QStringList{"rechnung@wikinger.example", "kasse@wikinger.example"} << "sent";
        QTest::newRow("all refused") << QStringList{"weg@wikinger.example", "auch-weg@wikinger.example"}
                                     << QStringList{} << "failed";
    }
    // The sink is restarted so that it refuses the two "weg" addresses, and the settings are
    // rewritten with its current port. This happens at the start of every row.
    void deliversToTheRecipientsTheServerAccepts() {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, delivered);
        QFETCH(QString, status);
        m_smtp.stop();
        QVERIFY2(m_smtp.start(
                     {QStringLiteral("weg@wikinger.example"), QStringLiteral("auch-weg@wikinger.example")}),
                 qPrintable(m_smtp.errorString()));
        configureSmtp(m_smtp.port());
        Json list = Json::array();
        for (const QString& a : addresses)
            list.push_back(a.toStdString());
        QCOMPARE(send(*m_service, "PUT", QStringLiteral("api/fennaquist/groups/%1/emails").arg(kTopupGroup),
                      Json{{"emails", list}})
                     .status,
                 200);
        const QString purchase = cardPayment(kTopupGroup);
        QVERIFY(!purchase.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(outboxOf(purchase).value_or(OutboxEntry{}).status, status, 30000);
        const OutboxEntry entry = *outboxOf(purchase);
        Json expected = Json::array();
        for (const QString& a : delivered)
            expected.push_back(a.toStdString());
        QCOMPARE(entry.delivered, expected);
        // Refusals are the addresses minus the deliveries: 3 − 2 = 1 in the first row and 2 − 0 =
        // 2 in the second.
        QCOMPARE(entry.refused.size(), std::size_t(addresses.size() - delivered.size()));
        for (const Json& refusal : entry.refused) {
            QVERIFY(QString::fromStdString(refusal["address"].get<std::string>())
                        .contains(QStringLiteral("weg@")));
            QVERIFY(QString::fromStdString(refusal["reason"].get<std::string>())
                        .startsWith(QStringLiteral("550")));
        }
        const QList<fqtest::SmtpSink::Message> mails = mailsFor(purchase);
        // With every recipient refused, no message reaches the sink; otherwise exactly one
        // arrives, sent to the accepted recipients in their stored order.
        QCOMPARE(mails.size(), delivered.isEmpty() ? 0 : 1);
        if (!delivered.isEmpty())
            QCOMPARE(mails.first().envelopeRecipients, delivered);
        // Restarts the sink with no refused recipients and points the settings at it again, so the
        // next row or test starts from a sink that accepts everyone.
        m_smtp.stop();
        QVERIFY2(m_smtp.start(), qPrintable(m_smtp.errorString()));
        configureSmtp(m_smtp.port());
    }
};

// Builds a main function with a QCoreApplication instead of a GUI application, which is enough for
// the network and SQL work done here.
QTEST_GUILESS_MAIN(TestServiceDeskRoutes)
#include "tst_service_desk_routes.moc"
