// Group statements and the sales report of the running fennaquist-backend, called as the desk and the
// back office call them: the statement's sums against the bookings the server stored (a group that
// joined a shopping group mid-camp included), all statements against all balances, the PDF and its
// mail sent once, the end-of-camp command, and the report's figures against the bookings and against
// the closing made of them. Bad input gets a German error body and changes nothing.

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
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPdfDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>

using pocketbase::Json;
using pocketbase::PocketBase;

namespace {

using Client = fqtest::RouteClient;

using fqtest::Reply;

// Record ids the tests expect in the server's data. kJoining joins kShared in groupJoinedMidCamp,
// and the send row for kNoAddress expects a 400.
const QString kAlone = QStringLiteral("grp000000000003");   // BdP Stamm Wikinger Göttingen, on its own
const QString kJoining = QStringLiteral("grp000000000004"); // Sturmvogel Lüneburg: joins mid-camp
const QString kShared = QStringLiteral("sgr000000000002");  // Ahrensburg and Kiel
const QString kSharedMember = QStringLiteral("grp000000000009");
const QString kNoAddress = QStringLiteral("grp000000000025"); // as grp000000000039: no address

// Reads integer cents at key. For a non-object, a missing key or a value that is not an integer (a
// float such as 12.0 included), it returns -999999999, so a sum check fails showing that value
// instead of throwing from get. It also reads "code" from error bodies.
qint64 cents(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_number_integer()
               ? object[key].get<qint64>()
               : -999999999;
}

// Takes the date in Berlin, not UTC: at 23:30 UTC in winter it is already the next day. Closings
// and day reports are compared against this business day.
QString today() {
    return QDateTime::currentDateTimeUtc()
        .toTimeZone(QTimeZone("Europe/Berlin"))
        .date()
        .toString(Qt::ISODate);
}

} // namespace

// All slots share one running server and its database and run in declaration order, so later tests
// build on earlier bookings. statementPdf looks for the transfer note from statementOfOneGroup,
// and allStatementsAddUpToAllBalances relies on kJoining having joined kShared.
class TestStatementRoutes : public QObject {
    Q_OBJECT

private:
    // Started with the --test-hooks argument; the other option fields are passed as written.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
    // Signed-in clients for the demo admin, service and cashier accounts. The service client does
    // the desk's work, while the cashier client is used only to check refusals.
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;
    std::unique_ptr<Client> m_cashier;
    QNetworkAccessManager m_nam;
    // Numbers the purchases made by topupTerminal RE-ST-1, RE-ST-2 and so on, giving each its own
    // invoice number within the run.
    int m_invoiceCounter = 0;

    // send defaults to an empty JSON object as body, while get passes a null Json, so a GET
    // carries no body.
    Reply send(Client& client, const QByteArray& method, const QString& path,
               const Json& body = Json::object()) {
        return client.send(method, path, body);
    }
    Reply get(Client& client, const QString& path) { return send(client, "GET", path, Json()); }

    // One value of the server's database, read beside it.
    QVariant scalar(const QString& sql, const QVariantList& binds = {}) {
        // Stays invalid when the database does not open, the query fails or no row comes back.
        // toLongLong then gives 0, as it does for a NULL SUM over no rows.
        QVariant out;
        {
            // Each call opens a fresh read-only SQLite connection to the server's data.db, so
            // reading beside the server cannot change its data. The fixed name "peek" can be
            // reused because it is removed at the end of every call.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(sql);
                for (const QVariant& v : binds)
                    q.addBindValue(v);
                if (q.exec() && q.next())
                    out = q.value(0);
            }
        }
        // Must run after the block holding the QSqlDatabase copy has closed. With the copy still
        // alive, Qt would warn that the connection is in use.
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        return out;
    }

    // The balance as the bookings give it: the account transactions of the group and of every group
    // sharing its shopping group.
    qint64 storedBalance(const QString& groupId) {
        // The != '' guard matters for a group without a shopping group: there the inner SELECT
        // yields '', and without the guard every other group with an empty shopping_group would
        // join its balance.
        return scalar(QStringLiteral(
                          "SELECT COALESCE(SUM(amount_cents), 0) FROM account_transactions WHERE "
                          "\"group\" = ? OR \"group\" IN (SELECT id FROM groups WHERE shopping_group != "
                          "'' AND shopping_group = (SELECT shopping_group FROM groups WHERE id = ?))"),
                      {groupId, groupId})
            .toLongLong();
    }

    // Books a transfer top-up without a purchase and returns the new transaction's id. When the
    // server refuses, it logs status and message and returns an empty string, so callers can test
    // isEmpty.
    QString topupTransfer(const QString& group, qint64 amount, const QString& note) {
        const Reply r = send(*m_service, "POST",
                             QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(group),
                             Json{{"amountCents", amount},
                                  {"type", "topup_transfer"},
                                  {"note", note.toStdString()},
                                  {"purchaseId", nullptr}});
        if (r.status != 200)
            qWarning() << r.status << r.message();
        return QString::fromStdString(r.body.value("id", std::string()));
    }

    // A top-up paid at the terminal: the purchase of the price-coded top-up product, then its credit.
    void topupTerminal(const QString& group, qint64 amount) {
        // First the purchase is created as admin through the test records route, then it is
        // credited through the top-up route. The purchase alone does not move the balance, as the
        // +1000 expected in statementOfOneGroup shows.
        Json line = Json::object();
        line["product"] = "prd000000000122";
        // The cents land in digits eight to twelve of the top-up EAN. For example, 1000 gives
        // 2499990000000 + 10000 = 2499990010000, whose price digits read 01000 with a final digit
        // of 0.
        line["ean"] = qint64(2499990000000) + amount * 10;
        line["special_type"] = "price_coded";
        line["name"] = "Aufladung";
        line["vat"] = 0;
        line["amount"] = 1.0;
        // Line and purchase carry the same amount, so the purchase's lines add up to its total as
        // checkAgainstBookings requires.
        line["total_cents"] = amount;
        Json purchase = Json::object();
        purchase["payment_method"] = "sumup";
        purchase["total_cents"] = amount;
        purchase["cart"] = Json::array({line});
        // The pre-increment makes the first number RE-ST-1.
        purchase["invoice_number"] = QStringLiteral("RE-ST-%1").arg(++m_invoiceCounter).toStdString();
        const Reply created = send(*m_admin, "POST", QStringLiteral("api/fennaquist/test/records/purchases"),
                                   Json{{"records", Json::array({purchase})}});
        QCOMPARE(created.status, 200);
        // The purchase id comes from the first record in the test route's "items", the purchase
        // just made.
        const Reply r = send(*m_service, "POST",
                             QStringLiteral("api/fennaquist/account-transactions/topup/%1").arg(group),
                             Json{{"amountCents", amount},
                                  {"type", "topup_ec"},
                                  {"note", "Terminal"},
                                  {"purchaseId", created.body["items"][0]["id"]}});
        QCOMPARE(r.status, 200);
    }

    // Returns the purchase id of a card payment of the group (see payWithGroupCard).
    QString cardPayment(const QString& groupId) {
        return fqtest::payWithGroupCard(*m_admin, *m_service, groupId);
    }

    // Fetches raw bytes with the service account's token and waits for the reply in a local event
    // loop. The HTTP status is stored when asked for, and the body is returned even on an error
    // status.
    QByteArray download(const QString& path, int* status = nullptr) {
        QNetworkRequest request(QUrl(m_server.url() + QLatin1Char('/') + path));
        request.setRawHeader("Authorization", m_service->store().token().toUtf8());
        QNetworkReply* reply = m_nam.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return bytes;
    }

    // QPdfDocument loads from a file name here, so the bytes go to a temporary file first. Any
    // failure returns an empty string, which then fails every contains check. Page texts are
    // joined with line breaks, and non-breaking spaces become plain spaces so searches with
    // ordinary spaces match.
    static QString pdfText(const QByteArray& pdf) {
        QTemporaryFile file;
        if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
            return QString();
        QPdfDocument document;
        if (document.load(file.fileName()) != QPdfDocument::Error::None)
            return QString();
        QString text;
        for (int page = 0; page < document.pageCount(); ++page)
            text += document.getAllText(page).text() + QLatin1Char('\n');
        return text.replace(QChar(0x00a0), QLatin1Char(' '));
    }

    // Checks a statement's sums against the bookings stored for its groups.
    void checkAgainstBookings(const Json& s) {
        // Every query below is limited to the statement's groups, so a shopping group's statement
        // is checked against the bookings of all its members.
        QStringList ids;
        for (const Json& g : s["groups"])
            ids.append(QString::fromStdString(g["id"].get<std::string>()));
        // The ids go inline as 'a','b',… because one bound parameter cannot fill an IN list.
        const QString list = QLatin1Char('\'') + ids.join(QStringLiteral("','")) + QLatin1Char('\'');
        const auto sum = [&](const QString& where) {
            return scalar(
                       QStringLiteral("SELECT COALESCE(SUM(amount_cents), 0) FROM account_transactions WHERE "
                                      "\"group\" IN (%1) AND %2")
                           .arg(list, where))
                .toLongLong();
        };
        // Credits are transfer and terminal top-ups plus initial balances, and purchases are
        // bookings of type purchase. The WHERE "1" below takes every booking, giving the balance.
        QCOMPARE(cents(s, "credits_cents"),
                 sum(QStringLiteral("type IN ('topup_transfer', 'topup_ec', 'initial_balance')")));
        QCOMPARE(cents(s, "purchases_cents"), sum(QStringLiteral("type = 'purchase'")));
        QCOMPARE(cents(s, "balance_cents"), sum(QStringLiteral("1")));
        // storedBalance of the first group must agree, since it reaches every member through the
        // shared shopping group.
        QCOMPARE(cents(s, "balance_cents"), storedBalance(ids.first()));
        // Listed entries must add up to the balance and their count must equal the stored rows, so
        // each booking appears exactly once across credits, purchases and others.
        qint64 listed = 0;
        for (const char* key : {"credits", "purchases", "others"})
            for (const Json& b : s[key])
                listed += cents(b, "amount_cents");
        QCOMPARE(listed, cents(s, "balance_cents"));
        const qint64 count =
            scalar(
                QStringLiteral("SELECT COUNT(*) FROM account_transactions WHERE \"group\" IN (%1)").arg(list))
                .toLongLong();
        QCOMPARE(qint64(s["credits"].size() + s["purchases"].size() + s["others"].size()), count);
        // Each purchase's lines add up to its invoice total, and the invoice total is what it took.
        for (const Json& p : s["purchases"]) {
            qint64 lines = 0;
            for (const Json& l : p["lines"])
                lines += cents(l, "total_cents");
            QCOMPARE(lines, cents(p, "total_cents"));
            // A purchase is booked as its invoice total with the sign turned, e.g. 153 cents as
            // -153.
            QCOMPARE(-cents(p, "amount_cents"), cents(p, "total_cents"));
        }
        // Returned deposits are negative, so the outstanding figure is a plain sum: 30 sold and
        // -15 returned leave 15.
        QCOMPARE(cents(s, "deposit_out_cents"),
                 cents(s, "deposit_sold_cents") + cents(s, "deposit_returned_cents"));
    }

private Q_SLOTS:
    // If the server fails to start, the whole test case fails with its error text. The three
    // clients then sign in against its URL.
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_service = fqtest::signedIn(m_server.url(), fqtest::kDemoService);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
    }

    void statementOfOneGroup() {
        // Read before the bookings below, so the balance check holds whatever the group held
        // beforehand.
        const qint64 before = storedBalance(kAlone);
        QVERIFY(!topupTransfer(kAlone, 2500, QStringLiteral("Überweisung Stammeskasse")).isEmpty());
        topupTerminal(kAlone, 1000);
        const QString purchase = cardPayment(kAlone);
        QVERIFY(!purchase.isEmpty());

        const Reply r = get(*m_service, QStringLiteral("api/fennaquist/statements/%1").arg(kAlone));
        QCOMPARE(r.status, 200);
        const Json& s = r.body;
        QCOMPARE(s["kind"], "group");
        QCOMPARE(s["name"], "BdP Stamm Wikinger Göttingen");
        checkAgainstBookings(s);
        // The card payment lowers the balance by 153 cents, while the terminal top-up raises it
        // only by its 1000 credit, not again by its purchase.
        QCOMPARE(cents(s, "balance_cents"), before + 2500 + 1000 - 153);
        bool noted = false;
        for (const Json& c : s["credits"])
            noted = noted || (c["type"] == "topup_transfer" && c["note"] == "Überweisung Stammeskasse");
        QVERIFY(noted);
        const QString invoice =
            scalar(QStringLiteral("SELECT invoice_number FROM purchases WHERE id = ?"), {purchase})
                .toString();
        QVERIFY(!invoice.isEmpty());
        // The card payment must be the last purchase listed, so purchases appear in booking order;
        // its invoice number is read straight from the database.
        QCOMPARE(s["purchases"].back()["invoice_number"], invoice.toStdString());
        // The deposit figures come from the card payment that payWithGroupCard books.
        QCOMPARE(cents(s, "deposit_sold_cents"), 30);
        QCOMPARE(cents(s, "deposit_returned_cents"), -15);
        QCOMPARE(cents(s, "deposit_out_cents"), 15);
        QVERIFY(s["balance_note"].get<std::string>().find("Guthaben") != std::string::npos);
    }

    // A group joins a shopping group mid-camp: what it booked before counts in the shared balance, so
    // its statement is the shopping group's and lists those bookings too.
    void groupJoinedMidCamp() {
        // Booked before the join: it appears in kShared's statement only if a joined group's
        // earlier bookings come along.
        topupTransfer(kJoining, 1200, QStringLiteral("vor dem Beitritt"));
        const QString early = cardPayment(kJoining);
        QVERIFY(!early.isEmpty());
        const Reply joined = send(*m_service, "PATCH",
                                  QStringLiteral("api/fennaquist/shopping-groups/%1/members").arg(kShared),
                                  Json{{"newGroupsIds", Json::array({kJoining.toStdString()})},
                                       {"emails", Json::array({"jugend@dlrg-kiel.example"})}});
        // After the join, the member's statement is the shopping group's, with the same id, kind
        // and balance. It covers three groups: the two members kShared already had plus kJoining.
        QCOMPARE(joined.status, 200);
        const QString late = cardPayment(kSharedMember);
        QVERIFY(!late.isEmpty());

        const Reply ofMember = get(*m_service, QStringLiteral("api/fennaquist/statements/%1").arg(kJoining));
        const Reply ofShared = get(*m_service, QStringLiteral("api/fennaquist/statements/%1").arg(kShared));
        QCOMPARE(ofMember.status, 200);
        QCOMPARE(ofShared.status, 200);
        QCOMPARE(ofMember.body["id"], kShared.toStdString());
        QCOMPARE(ofMember.body["kind"], "shopping_group");
        QCOMPARE(ofMember.body["balance_cents"], ofShared.body["balance_cents"]);
        QCOMPARE(ofMember.body["groups"].size(), std::size_t(3));
        checkAgainstBookings(ofShared.body);
        // storedBalance(kJoining) now follows kJoining's new shopping_group, so it must equal the
        // shared balance.
        QCOMPARE(cents(ofShared.body, "balance_cents"), storedBalance(kJoining));
        QStringList purchases;
        for (const Json& p : ofShared.body["purchases"])
            purchases.append(QString::fromStdString(p["id"].get<std::string>()));
        const QString earlyTx =
            scalar(QStringLiteral("SELECT id FROM account_transactions WHERE purchase = ?"), {early})
                .toString();
        const QString lateTx =
            scalar(QStringLiteral("SELECT id FROM account_transactions WHERE purchase = ?"), {late})
                .toString();
        // Purchase entries carry the id of their account transaction, not of the purchase, so each
        // purchase id was first mapped through account_transactions. Both the early and the late
        // booking must be listed.
        QVERIFY(purchases.contains(earlyTx));
        QVERIFY(purchases.contains(lateTx));
    }

    void allStatementsAddUpToAllBalances() {
        // Each item is one account. Both the items' balances and the top-level balance_cents must
        // equal the sum of all bookings.
        const Reply r = get(*m_admin, QStringLiteral("api/fennaquist/statements"));
        QCOMPARE(r.status, 200);
        qint64 sum = 0;
        QSet<QString> accounts;
        for (const Json& item : r.body["items"]) {
            sum += cents(item, "balance_cents");
            accounts.insert(QString::fromStdString(item["id"].get<std::string>()));
        }
        const qint64 all =
            scalar(QStringLiteral("SELECT SUM(amount_cents) FROM account_transactions")).toLongLong();
        QCOMPARE(sum, all);
        QCOMPARE(cents(r.body, "balance_cents"), all);
        // Each balance once: every group on its own, and every shopping group instead of its members.
        const qint64 expected =
            scalar(QStringLiteral(
                       "SELECT (SELECT COUNT(*) FROM groups WHERE shopping_group = '') + (SELECT COUNT(*) "
                       "FROM shopping_groups)"))
                .toLongLong();
        // Standalone groups plus shopping groups give the account count. kShared is listed, while
        // kJoining, a member since groupJoinedMidCamp, is not.
        QCOMPARE(qint64(accounts.size()), expected);
        QVERIFY(accounts.contains(kShared));
        QVERIFY(!accounts.contains(kJoining));
    }

    void statementPdf() {
        // shop.json in the data directory sets the shop's name and a note on remaining credit. The
        // test relies on the running server using it without a restart.
        QFile shop(QDir(m_server.dataDir()).filePath(QStringLiteral("shop.json")));
        QVERIFY(shop.open(QIODevice::WriteOnly | QIODevice::Truncate));
        shop.write(
            R"({"name": "Lagerladen Test", "statement_credit_note": "Das Restguthaben spenden wir dem Zeltlager-Förderverein."})");
        shop.close();
        int status = 0;
        const QByteArray pdf =
            download(QStringLiteral("api/fennaquist/statements/%1/pdf").arg(kAlone), &status);
        // Removed before any check, so a failing check does not leave the file for later tests.
        QFile::remove(shop.fileName());
        QCOMPARE(status, 200);
        QVERIFY(pdf.startsWith("%PDF-"));
        const QString text = pdfText(pdf);
        const Json s = get(*m_service, QStringLiteral("api/fennaquist/statements/%1").arg(kAlone)).body;
        // Besides the fixed headings, the PDF must show the transfer note from
        // statementOfOneGroup, the credit note from shop.json and the newest purchase's invoice
        // number.
        for (const QString& expected :
             {QStringLiteral("Lagerladen Test"), QStringLiteral("Abrechnung"),
              QStringLiteral("Überweisung Stammeskasse"), QStringLiteral("Kartenterminal"),
              QStringLiteral("Pfand noch ausstehend"), QStringLiteral("Restguthaben"),
              QStringLiteral("Anhang: Positionen der Einkäufe"), QStringLiteral("Zeltlager-Förderverein"),
              QString::fromStdString(s["purchases"].back()["invoice_number"].get<std::string>())})
            QVERIFY2(text.contains(expected), qPrintable(expected));
        const qint64 balance = cents(s, "balance_cents");
        // German locale with two decimals: 123456 cents gives "1.234,56". pdfText has already
        // replaced non-breaking spaces.
        const QString euros = QLocale(QLocale::German, QLocale::Germany).toString(balance / 100.0, 'f', 2);
        QVERIFY2(text.contains(euros), qPrintable(euros));
    }

    void sendOncePerStatement() {
        // Counts queued mails directly in the database before and after each send.
        const auto outboxCount = [this] {
            return scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong();
        };
        const qint64 before = outboxCount();
        const QString path = QStringLiteral("api/fennaquist/statements/%1/send").arg(kAlone);
        // The first send queues one mail with an attachment and reports repeated as false.
        const Reply first = send(*m_service, "POST", path);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.body["repeated"], false);
        QCOMPARE(first.body["recipients"], Json::array({"kasse@bdp-wikinger.example"}));
        QCOMPARE(outboxCount(), before + 1);
        QVERIFY(!scalar(QStringLiteral("SELECT attachment FROM mail_outbox WHERE id = ?"),
                        {QString::fromStdString(first.body["id"].get<std::string>())})
                     .toString()
                     .isEmpty());
        // Sending the unchanged statement again returns the same mail id with repeated as true and
        // queues nothing.
        const Reply again = send(*m_service, "POST", path);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body["repeated"], true);
        QCOMPARE(again.body["id"], first.body["id"]);
        QCOMPARE(outboxCount(), before + 1);
        // A new booking makes a new statement, which goes out again.
        topupTransfer(kAlone, 100, QStringLiteral("Nachtrag"));
        // The 100-cent transfer changed the statement, so this send is new and the outbox grows to
        // two.
        const Reply updated = send(*m_service, "POST", path);
        QCOMPARE(updated.body["repeated"], false);
        QCOMPARE(outboxCount(), before + 2);
    }

    // Columns: which client sends, the method, the path, the expected status, the exact German
    // message (empty skips it), and a field error as "field:code" (empty skips it).
    void badRequests_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("field");
        // Dates are taken from Berlin's today, so the future, reversed and missing-bound rows keep
        // their meaning on any day.
        const QString t = today();
        const QString yesterday = QDate::fromString(t, Qt::ISODate).addDays(-1).toString(Qt::ISODate);
        QTest::newRow("unknown group")
            << "service" << QByteArray("GET") << "api/fennaquist/statements/nosuchgroup0000" << 404
            << "Die Gruppe oder Einkaufsgemeinschaft wurde nicht gefunden."
            << "";
        // "abc" is not in the id form, yet it answers 404 like an unknown id.
        QTest::newRow("unknown group, pdf")
            << "service" << QByteArray("GET") << "api/fennaquist/statements/abc/pdf" << 404
            << "Die Gruppe oder Einkaufsgemeinschaft wurde nicht gefunden."
            << "";
        QTest::newRow("unknown group, send")
            << "service" << QByteArray("POST") << "api/fennaquist/statements/nosuchgroup0000/send" << 404
            << "Die Gruppe oder Einkaufsgemeinschaft wurde nicht gefunden."
            << "";
        QTest::newRow("no address")
            << "service" << QByteArray("POST") << "api/fennaquist/statements/" + kNoAddress + "/send" << 400
            << "Für diese Gruppe sind keine E-Mail-Adressen für Rechnungen hinterlegt."
            << "";
        // The cashier may read neither statements nor reports; only the status and the code are
        // checked.
        QTest::newRow("cashier") << "cashier" << QByteArray("GET") << "api/fennaquist/statements/" + kAlone
                                 << 403 << ""
                                 << "";
        QTest::newRow("cashier, report") << "cashier" << QByteArray("GET")
                                         << "api/fennaquist/reports/days?from=" + t + "&to=" + t << 403 << ""
                                         << "";
        QTest::newRow("reversed range")
            << "service" << QByteArray("GET") << "api/fennaquist/reports/days?from=" + t + "&to=" + yesterday
            << 400 << ""
            << "to:validation_range_reversed";
        QTest::newRow("range missing")
            << "service" << QByteArray("GET") << "api/fennaquist/reports/vat?from=" + t << 400 << ""
            << "to:validation_required";
        QTest::newRow("malformed date")
            << "service" << QByteArray("GET") << "api/fennaquist/reports/products?from=2026-13-01&to=" + t
            << 400 << ""
            << "from:validation_invalid_date";
        QTest::newRow("future") << "service" << QByteArray("GET")
                                << "api/fennaquist/reports/payments?from=" + t + "&to=2999-01-01" << 400 << ""
                                << "to:validation_date_future";
        // The span from 2020-01-01 up to today is longer than the reports accept.
        QTest::newRow("too long") << "service" << QByteArray("GET")
                                  << "api/fennaquist/reports/topups-deposits?from=2020-01-01&to=" + t << 400
                                  << ""
                                  << "to:validation_range_too_long";
    }

    void badRequests() {
        QFETCH(QString, who);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, field);
        // Counted before the request: no refused request, the send rows included, may queue a
        // mail.
        const qint64 outbox = scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong();
        // The body is null for GET and an empty object otherwise, as send and get do.
        const Reply r = send(who == QLatin1String("cashier") ? *m_cashier : *m_service, method, path,
                             method == "GET" ? Json() : Json::object());
        QCOMPARE(r.status, status);
        // The error body repeats the HTTP status as an integer "code".
        QCOMPARE(cents(r.body, "code"), qint64(status));
        if (!message.isEmpty())
            QCOMPARE(r.message(), message);
        if (!field.isEmpty()) {
            // "to:validation_range_reversed" splits into the field "to" and its code, which is
            // looked up with fieldCode. The error must still carry a message.
            const QStringList parts = field.split(QLatin1Char(':'));
            QCOMPARE(QString::fromStdString(r.fieldCode(parts[0].toLatin1().constData())), parts[1]);
            QVERIFY(!r.message().isEmpty());
        }
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong(), outbox);
    }

    // The report of today: first from the bookings (no closing yet), then from the closing made of
    // them; both equal the bookings and each other.
    void reportAgainstBookingsAndClosing() {
        // One more card payment and a 700-cent terminal top-up give today both a sale and a
        // top-up.
        cardPayment(kAlone);
        topupTerminal(kAlone, 700);
        const QString t = today();
        const QString range = QStringLiteral("?from=%1&to=%1").arg(t);
        // Returns the body whatever the status, after logging a failure, so a failed report shows
        // up in the checks that follow.
        const auto report = [&](const char* name) {
            const Reply r =
                get(*m_service, QStringLiteral("api/fennaquist/reports/") + QLatin1String(name) + range);
            if (r.status != 200)
                qWarning() << name << r.status << r.message();
            return r.body;
        };
        // Every booking so far is open and booked today.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM purchases WHERE closing != ''")).toLongLong(),
                 qint64(0));
        // Sales are all purchases except those credited as terminal top-ups, which bring money in
        // but sell no goods.
        const qint64 sales =
            scalar(
                QStringLiteral("SELECT SUM(total_cents) FROM purchases WHERE id NOT IN (SELECT purchase FROM "
                               "account_transactions WHERE type = 'topup_ec')"))
                .toLongLong();
        // Purchases not paid at the terminal; the first payments entry must equal them.
        const qint64 balancePaid =
            scalar(QStringLiteral("SELECT SUM(total_cents) FROM purchases WHERE payment_method != 'sumup'"))
                .toLongLong();
        const qint64 terminalTopups =
            scalar(
                QStringLiteral("SELECT SUM(amount_cents) FROM account_transactions WHERE type = 'topup_ec'"))
                .toLongLong();
        const qint64 transfers =
            scalar(QStringLiteral(
                       "SELECT SUM(amount_cents) FROM account_transactions WHERE type = 'topup_transfer'"))
                .toLongLong();
        // Receipts count every purchase, top-up purchases included.
        const qint64 receipts = scalar(QStringLiteral("SELECT COUNT(*) FROM purchases")).toLongLong();
        QVERIFY(sales > 0);

        const Json days = report("days");
        QCOMPARE(days["items"].size(), std::size_t(1));
        QCOMPARE(days["items"][0]["date"], t.toStdString());
        QCOMPARE(days["items"][0]["closed"], false);
        QCOMPARE(cents(days["items"][0], "gross_cents"), sales);
        QCOMPARE(cents(days, "receipt_count"), receipts);
        // Net and VAT together must give the gross sales.
        QCOMPARE(cents(days, "net_cents") + cents(days, "vat_cents"), sales);
        const Json products = report("products");
        QCOMPARE(cents(products, "gross_cents"), sales);
        for (const Json& p : products["items"])
            QVERIFY(p["product"] != "prd000000000122"); // the top-up product is no sale
        const Json vat = report("vat");
        qint64 vatGross = 0;
        for (const Json& v : vat["items"])
            vatGross += cents(v, "gross_cents");
        QCOMPARE(vatGross, sales);
        const Json payments = report("payments");
        QCOMPARE(payments["items"][0]["payment_type"], "balance");
        QCOMPARE(cents(payments["items"][0], "amount_cents"), balancePaid);
        // The third payments entry carries the transfer top-ups.
        QCOMPARE(cents(payments["items"][2], "amount_cents"), transfers);
        const Json extras = report("topups-deposits");
        QCOMPARE(cents(extras, "topup_terminal_cents"), terminalTopups);
        QCOMPARE(cents(extras, "topup_transfer_cents"), transfers);
        const qint64 depositSold =
            scalar(QStringLiteral("SELECT SUM(paid_cents) FROM _purchase_deposits")).toLongLong();
        QCOMPARE(cents(extras, "deposit_sold_cents"), depositSold);

        // Closes today's bookings; its business date must be Berlin's today.
        const Reply closing = send(*m_service, "POST", QStringLiteral("api/fennaquist/closings"));
        QCOMPARE(closing.status, 200);
        QCOMPARE(closing.body["business_date"], t.toStdString());
        const Json closedDays = report("days");
        QCOMPARE(closedDays["items"][0]["closed"], true);
        QCOMPARE(closedDays["items"][0]["open"], false);
        QCOMPARE(closedDays["items"][0]["gross_cents"], closing.body["gross_cents"]);
        // The day's row after the closing equals the row before it with only the two flags
        // changed, so closing alters no figure.
        Json sameDay = days["items"][0];
        sameDay["closed"] = true;
        sameDay["open"] = false;
        QCOMPARE(closedDays["items"][0], sameDay);
        QCOMPARE(report("vat")["items"], closing.body["vat"]);
        QCOMPARE(report("payments")["items"], closing.body["payments"]);
        // The payments report is the same before and after the closing, and equals what the
        // closing stored.
        QCOMPARE(report("payments")["items"], payments["items"]);
        QCOMPARE(report("products"), products);
        const Json closedExtras = report("topups-deposits");
        QCOMPARE(closedExtras, extras);
        QCOMPARE(closedExtras["deposit_sold_cents"], closing.body["deposit_sold_cents"]);
        QCOMPARE(closedExtras["deposit_returned_cents"], closing.body["deposit_returned_cents"]);
        QCOMPARE(closedExtras["topup_terminal_cents"], closing.body["topup_terminal_cents"]);

        // A booking after the closing counts today again, beside the closing.
        cardPayment(kAlone);
        // The new card payment adds 153 cents to the day beside the closed sums and marks the day
        // open again, while it stays closed.
        QCOMPARE(cents(report("days"), "gross_cents"), sales + 153);
        QCOMPARE(report("days")["items"][0]["open"], true);
    }

    // The end of camp from the command line, beside the running server: every statement into a
    // folder, and sent once, also when the run is started again.
    void statementsCommand() {
        // The PDFs go to a temporary folder that is deleted along with the object.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // One statement went out at the desk before the run: the run does not send it again.
        send(*m_service, "POST", QStringLiteral("api/fennaquist/statements/%1/send").arg(kShared));
        const qint64 before = scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong();
        // Runs the backend binary's statements command on the same data directory while the server
        // keeps running. It yields -1 when the command does not end within 120 s, otherwise the
        // exit code, with stdout and stderr joined into out.
        const auto run = [&](QByteArray* out) {
            QProcess p;
            p.start(fqtest::TestBackend::binary(),
                    {QStringLiteral("statements"), QStringLiteral("--dir"), m_server.dataDir(),
                     QStringLiteral("--to"), folder.path(), QStringLiteral("--send")});
            if (!p.waitForFinished(120000))
                return -1;
            *out = p.readAllStandardOutput() + p.readAllStandardError();
            return p.exitCode();
        };
        QByteArray output;
        QCOMPARE(run(&output), 0);
        const Reply list = get(*m_admin, QStringLiteral("api/fennaquist/statements"));
        const qint64 accounts = qint64(list.body["items"].size());
        // One PDF for each account the statements list returns.
        QCOMPARE(qint64(QDir(folder.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files).size()),
                 accounts);
        // kAlone counts among the mails: its bookings changed in reportAgainstBookingsAndClosing
        // after its last send in sendOncePerStatement.
        const qint64 withAddress = accounts - 2 - 1; // two groups have no address; kShared went out before
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong(),
                 before + withAddress);
        // The run reports kShared as already sent and prints the sum of the balances.
        QVERIFY2(output.contains("bereits versendet"), output.constData());
        QVERIFY2(output.contains(QStringLiteral("Summe der Salden: ").toUtf8()), output.constData());

        // A second run finds every statement unchanged. It queues no mail, and its summary counts
        // withAddress + 1 as sent before, kShared included.
        QCOMPARE(run(&output), 0);
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM mail_outbox")).toLongLong(),
                 before + withAddress);
        QVERIFY2(
            output.contains(
                QStringLiteral("Versendet: 0, bereits zuvor versendet: %1").arg(withAddress + 1).toUtf8()),
            output.constData());
        // No key appears twice in statement_mails, so no statement is recorded as sent more than
        // once.
        QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM statement_mails")).toLongLong(),
                 scalar(QStringLiteral("SELECT COUNT(DISTINCT key) FROM statement_mails")).toLongLong());
    }

    // The statements queued above go out with the server's mail dispatcher once a mail server is set
    // up (after a restart, as the shop would do it): each with its PDF attached, to its addresses.
    void statementMailDelivered() {
        fqtest::SmtpSink smtp;
        QVERIFY2(smtp.start(), qPrintable(smtp.errorString()));
        // The newest statement mail recorded for kAlone, the one queued by the command run.
        const QString entry =
            scalar(QStringLiteral("SELECT outbox FROM statement_mails WHERE account = ? ORDER BY "
                                  "rowid DESC LIMIT 1"),
                   {kAlone})
                .toString();
        QVERIFY(!entry.isEmpty());
        // Stopped before shop.json is rewritten, so the restart reads the SMTP settings that point
        // at the local sink without encryption.
        m_server.stop();
        QFile shop(QDir(m_server.dataDir()).filePath(QStringLiteral("shop.json")));
        QVERIFY(shop.open(QIODevice::WriteOnly | QIODevice::Truncate));
        shop.write("{\"name\": \"Lagerladen Test\", \"smtp\": {\"host\": \"127.0.0.1\", \"port\": " +
                   QByteArray::number(smtp.port()) +
                   ", \"security\": \"none\", \"from\": \"Lagerladen <laden@lager.example>\"}}");
        shop.close();
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // Polls the outbox entry, processing events, for up to 60 s until its status reads sent.
        QTRY_COMPARE_WITH_TIMEOUT(
            scalar(QStringLiteral("SELECT status FROM mail_outbox WHERE id = ?"), {entry}).toString(),
            QStringLiteral("sent"), 60000);
        QList<fqtest::SmtpSink::Message> mails;
        // The sink may hold several mails. Only those to kAlone's address with a PDF whose file
        // name contains "Abrechnung" count, and the last of them is checked.
        for (const fqtest::SmtpSink::Message& m : smtp.messages()) {
            if (m.envelopeRecipients.contains(QStringLiteral("kasse@bdp-wikinger.example")) &&
                m.partFilename("application/pdf").contains("Abrechnung"))
                mails.append(m);
        }
        QVERIFY(!mails.isEmpty());
        const fqtest::SmtpSink::Message& mail = mails.last();
        // The envelope must hold that single address, and the mail needs both the PDF part and a
        // plain-text part.
        QCOMPARE(mail.envelopeRecipients, QStringList{QStringLiteral("kasse@bdp-wikinger.example")});
        QVERIFY(mail.part("application/pdf").startsWith("%PDF"));
        QVERIFY(pdfText(mail.part("application/pdf")).contains(QStringLiteral("Restguthaben")));
        QVERIFY(mail.part("text/plain").startsWith("Guten Tag,"));
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is defined in
// this file.
QTEST_MAIN(TestStatementRoutes)
#include "tst_statement_routes.moc"
