// The till's routes of the running fennaquist-backend, called through the client library as the till
// calls them: TSS transactions, payment by payment card (booking, balance rule, refused carts,
// repeated and concurrent requests, invoice PDF) and group reminders.

#include "pocketbase/client_exception.h"
#include "pocketbase/file_service.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "shopping_groups/route_client.h"
#include "support/half_cent_lines.h"
#include "support/route_reply.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <cmath>
#include <vector>

using pocketbase::ClientException;
using pocketbase::Json;
using pocketbase::PocketBase;
using pocketbase::RecordModel;

namespace {

using Client = fqtest::RouteClient;

using fqtest::Reply;

// German money text as the server writes it into messages.
QString euro(qint64 cents) {
    // Formats in German style with the sign taken from cents and the digits from the absolute
    // value, so the minus sign goes in front of the thousands groups. For example, -123456 gives m
    // = 123456, whole "1234" becomes "1.234", the cents are "56", and the result is "-1.234,56"
    // followed by a no-break space and the euro sign. Zero gives "0,00 €".
    const qint64 m = std::llabs(cents);
    QString whole = QString::number(m / 100);
    // The dots are inserted from the right, so each insertion only shifts characters that are
    // already grouped. For "123456789" (size 9), a dot goes in at 6 and then at 3, giving
    // "123.456.789". The loop stops at 0, so no dot ever leads the number.
    for (qsizetype at = whole.size() - 3; at > 0; at -= 3)
        whole.insert(at, QLatin1Char('.'));
    return (cents < 0 ? QStringLiteral("-") : QString()) + whole + QLatin1Char(',') +
           QStringLiteral("%1").arg(m % 100, 2, 10, QLatin1Char('0')) + QStringLiteral("\u00a0€");
}

// Same text as euro() but with the no-break space as a plain space. This matches invoiceText(),
// which also turns no-break spaces into plain ones before the tests search it.
QString plainEuro(qint64 cents) {
    return euro(cents).replace(QChar(0x00a0), QLatin1Char(' '));
}

// "12.50" for 1250 cents, as the till sends the expected total.
QString decimal(qint64 cents) {
    // The sign is written separately because integer division loses it for amounts under one euro:
    // -5 / 100 is 0. This way -5 cents gives "-0.05" and 1250 gives "12.50", always with exactly
    // two decimals.
    return QString::asprintf("%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                             std::llabs(cents) % 100);
}

// Produces the server's request form "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC with milliseconds, whatever
// time zone dt carries. The reminder and clock helpers send their times in this form.
QString utcText(const QDateTime& dt) {
    return dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// One deposit link of an article: the deposit product's id, its gross price in cents, and how many
// of it go with one unit of the article (the link's quantity).
struct Deposit {
    QString id;
    qint64 price = 0;
    qint64 quantity = 0;
};

// An article as read by article(): its record id, its name, its internal number and EAN as the
// till scans them, gross price in cents, stock, and its deposit links in the order the server's
// expand returns them.
struct Article {
    QString id;
    QString name;
    QString internalNo;
    qint64 ean = 0;
    qint64 price = 0;
    qint64 stock = 0;
    std::vector<Deposit> deposits;
};

// A line's total as the till computes it: the amount in thousandths times the price, exactly, with
// halves away from zero.
qint64 lineCents(double amount, qint64 price) {
    // Amounts are taken in whole thousandths first, so the product is exact in thousandths of a
    // cent. For example, 1.255 kg at 299 cents gives 1255 * 299 = 375245; the rest is 245, 2 * 245
    // < 1000, so the line is 375 cents.
    const qint64 product = std::llround(amount * 1000.0) * price;
    const qint64 rest = product % 1000;
    // C++ division truncates toward zero and the remainder keeps the dividend's sign, hence llabs
    // on the rest and the sign test on the product. 2500 gives 2 + 1 = 3. -2500 gives -2 with rest
    // -500, and 1000 >= 1000 adds -1, so the result is -3: halves go away from zero.
    return product / 1000 + (2 * std::llabs(rest) >= 1000 ? (product < 0 ? -1 : 1) : 0);
}

// A cart as the till sends it, with the total the till shows (every line rounded on its own).
class TestCart {
public:
    // Adds one scanned line. The total adds the line itself and then one separately rounded line
    // per deposit link, with amount times the link quantity as pieces. For example, two units of
    // an article with a 12-piece deposit add lineCents(24, depositPrice).
    TestCart& add(const Article& a, double amount) {
        Json item = Json::object();
        item["ean"] = a.ean;
        item["internalProductCode"] = a.internalNo.toStdString();
        item["amount"] = amount;
        m_items.push_back(item);
        m_total += lineCents(amount, a.price);
        for (const Deposit& d : a.deposits)
            m_total += lineCents(amount * static_cast<double>(d.quantity), d.price);
        return *this;
    }
    // The cart line carries the price barcode in place of the article's EAN, with amount 1. The
    // total grows by the cents given here, not by the article's price, and no deposit lines are
    // added.
    TestCart& addPriceCoded(const Article& a, qint64 barcode, qint64 cents) {
        Json item = Json::object();
        item["ean"] = barcode;
        item["internalProductCode"] = a.internalNo.toStdString();
        item["amount"] = 1.0;
        m_items.push_back(item);
        m_total += cents;
        return *this;
    }
    // A return is sent with a negative amount and isReturn set, so the total shrinks by the
    // deposit's price times the pieces. Deposit links of the returned article itself are not
    // added.
    TestCart& addReturn(const Article& deposit, double pieces) {
        Json item = Json::object();
        item["ean"] = deposit.ean;
        item["internalProductCode"] = deposit.internalNo.toStdString();
        item["amount"] = -pieces;
        item["isReturn"] = true;
        m_items.push_back(item);
        m_total += lineCents(-pieces, deposit.price);
        return *this;
    }
    // The cart goes out as a JSON array serialised to a string. pay() puts that string into the
    // "cart" field; the malformed-payment rows show that a nested array there is refused.
    QString text() const { return QString::fromStdString(m_items.dump()); }
    qint64 totalCents() const { return m_total; }
    // The expected total is the running sum in the two-decimal form decimal() writes. The server
    // compares it with its own sum at current prices.
    QString expected() const { return decimal(m_total); }

private:
    // The JSON array of cart lines, in the order add*, addPriceCoded and addReturn were called.
    Json m_items = Json::array();
    // Sum of the line totals in cents, each line rounded on its own by lineCents(), with no
    // rounding of the whole.
    qint64 m_total = 0;
};

// Demo groups and cards; every test books on groups of its own.
const QString kShoppingGroup1 = QStringLiteral("sgr000000000001");
// The groups of kShoppingGroup1. Their transactions summed give the shared balance that
// concurrentPaymentsNeverOverdrawAShoppingGroup splits.
const QStringList kShoppingGroup1Members{QStringLiteral("grp000000000001"), QStringLiteral("grp000000000026"),
                                         QStringLiteral("grp000000000038")};
// The groups of the second shopping group. shoppingGroupSharesItsBalance pays for the member at
// index 1 beyond its own balance.
const QStringList kShoppingGroup2Members{QStringLiteral("grp000000000009"),
                                         QStringLiteral("grp000000000010")};

} // namespace

// One backend process serves every test slot. Because slots book on it in turn, each slot uses
// groups and cards no other slot books on, and the balance and purchase counts stay its own.
class TestTillRoutes : public QObject {
    Q_OBJECT

private:
    // The server is started with --test-hooks. The tests below call the /api/fennaquist/test/
    // routes for the clock, the TSS mode, records and faults on this server.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
    // Used only by download() to fetch the invoice file by URL.
    QNetworkAccessManager m_nam;
    // Signed in as the demo admin in initTestCase. It reads collections through pb(), calls the
    // test hooks and keeps reminders.
    std::unique_ptr<Client> m_admin;
    // m_cashier and m_cashier2 are two separate logins of the same demo cashier. Replays and
    // concurrent payments therefore come from different sessions.
    std::unique_ptr<Client> m_cashier;
    std::unique_ptr<Client> m_cashier2;
    // A client that never signs in, used to check that every route answers 401 without a login.
    std::unique_ptr<Client> m_guest;

    // Every route call goes through the client's send(). A call without a body sends an empty JSON
    // object.
    Reply send(Client& client, const QByteArray& method, const QString& path,
               const Json& body = Json::object()) {
        return client.send(method, path, body);
    }

    // Posts a payment for the card with the three fields the till sends, all as JSON strings. An
    // empty tss string is sent as "" and asks the server to open a transaction itself.
    Reply pay(Client& client, const QString& card, const QString& cart, const QString& expected,
              const QString& tss) {
        return send(client, "POST", payPath(card),
                    Json{{"cart", cart.toStdString()},
                         {"expectedGrossTotal", expected.toStdString()},
                         {"tss_id", tss.toStdString()}});
    }

    // The card code is percent-encoded, so quotes, spaces and slashes stay inside the one path
    // segment. cardMustExistAndBeActive sends such a code.
    static QString payPath(const QString& card) {
        return QStringLiteral("/api/fennaquist/payment/") +
               QString::fromLatin1(QUrl::toPercentEncoding(card));
    }

    // Each call uses a new random request id, so each call opens a new TSS transaction. A non-200
    // answer or an answer without a string tss_id gives an empty string, which callers check or
    // pass on as "no transaction".
    QString startTss(Client& client) {
        const Reply r = send(client, "GET",
                             QStringLiteral("/api/fennaquist/tss/%1/start")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        if (r.status != 200 || !r.body["tss_id"].is_string())
            return QString();
        return QString::fromStdString(r.body["tss_id"].get<std::string>());
    }

    // QCOMPARE inside this helper only returns from the helper on a mismatch. The test calling it
    // still runs on, but the failure is recorded.
    void setTssMode(const char* mode) {
        const Reply r =
            send(*m_admin, "POST", QStringLiteral("/api/fennaquist/test/tss-mode"), Json{{"mode", mode}});
        QCOMPARE(r.status, 200);
    }

    // Looks the product up by internal number and expands the back-relation from its deposit links
    // to each deposit record. waitFor blocks until the request completes.
    Article article(const QString& internalNo) {
        const RecordModel p = fqtest::waitFor(
            m_admin->pb()
                .collection(QStringLiteral("products"))
                .getFirstListItem(QStringLiteral("internal_product_no = '%1'").arg(internalNo),
                                  QStringLiteral("product_deposits_via_product.deposit")));
        Article a;
        a.id = p.id();
        a.name = p.getStringValue(QStringLiteral("name"));
        a.internalNo = internalNo;
        a.ean = p.getIntValue(QStringLiteral("ean"));
        a.price = p.getIntValue(QStringLiteral("price_gross_cents"));
        a.stock = p.getIntValue(QStringLiteral("stock"));
        // value() falls back to the given default when a key is absent, so a product without
        // deposit links yields an empty array instead of failing.
        const Json links =
            p.data().value("expand", Json::object()).value("product_deposits_via_product", Json::array());
        // Each link holds the quantity; its expanded deposit record gives the id and the price.
        // cardPaymentBooksEverything relies on this order: deposits[1] of the crate is the one
        // sold once per crate.
        for (const Json& link : links) {
            const Json& deposit = link["expand"]["deposit"];
            a.deposits.push_back(Deposit{QString::fromStdString(deposit["id"].get<std::string>()),
                                         deposit["price_gross_cents"].get<qint64>(),
                                         link["quantity"].get<qint64>()});
        }
        return a;
    }

    // Reads the product's stock again from the server, so the value reflects bookings made since
    // article() ran.
    qint64 stockOf(const QString& productId) {
        return fqtest::waitFor(m_admin->pb().collection(QStringLiteral("products")).getOne(productId))
            .getIntValue(QStringLiteral("stock"));
    }

    // getFullList collects every page that matches. The sort is set only when given, otherwise the
    // server's default order applies.
    QList<RecordModel> listAll(const QString& collection, const QString& filter,
                               const QString& sort = QString()) {
        pocketbase::ListOptions options;
        options.filter = filter;
        if (!sort.isEmpty())
            options.sort = sort;
        return fqtest::waitFor(m_admin->pb().collection(collection).getFullList(options));
    }

    // Builds an OR filter such as "group = 'a' || group = 'b'". An empty list gives an empty
    // string; every caller passes at least one id.
    static QString anyOf(const QString& field, const QStringList& ids) {
        QStringList parts;
        for (const QString& id : ids)
            parts.append(QStringLiteral("%1 = '%2'").arg(field, id));
        return parts.join(QStringLiteral(" || "));
    }

    // The balance is not read from a field. It is the sum of all account transactions of the given
    // groups, so for a shopping group it is the members' shared total.
    qint64 balanceOf(const QStringList& groupIds) {
        qint64 sum = 0;
        for (const RecordModel& t :
             listAll(QStringLiteral("account_transactions"), anyOf(QStringLiteral("group"), groupIds)))
            sum += t.getIntValue(QStringLiteral("amount_cents"));
        return sum;
    }

    // Refusal tests compare this count with zero or one. That works because each group is booked
    // on by one test only.
    int purchaseCount(const QStringList& groupIds) {
        return static_cast<int>(
            listAll(QStringLiteral("purchases"), anyOf(QStringLiteral("group"), groupIds)).size());
    }

    // The TSS transaction as the server stored it (the collection is not readable through the API).
    QPair<QString, Json> tssRecord(const QString& tssId) {
        // The server's own SQLite file is opened read-only. The inner block ends the QSqlDatabase
        // and QSqlQuery objects before removeDatabase, which Qt needs in order to drop the named
        // connection without a warning.
        QPair<QString, Json> out;
        {
            // The same connection name is used on every call; removing it at the end lets the next
            // call add it again.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(m_server.dataDir() + QStringLiteral("/data.db"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT state, device_data FROM tss_transactions WHERE id = ?"));
                q.addBindValue(tssId);
                if (q.exec() && q.next()) {
                    out.first = q.value(0).toString();
                    // Parsing with exceptions off yields a discarded value on bad JSON. An id not
                    // found leaves both parts of the pair empty.
                    out.second = Json::parse(q.value(1).toString().toStdString(), nullptr, false);
                }
            }
        }
        // Runs outside the block so that no copy of the connection is alive when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        return out;
    }

    // A blocking GET. A local event loop runs until the reply finishes, so the test code reads on
    // sequentially.
    QByteArray download(const QUrl& url) {
        QNetworkReply* reply = m_nam.get(QNetworkRequest(url));
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Any network or HTTP error gives an empty result; invoiceText() then fails its PDF check.
        const QByteArray bytes = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        // The reply belongs to the caller of get(), so it is freed here through the event loop.
        reply->deleteLater();
        return bytes;
    }

    // The text of the invoice PDF's first page, read back with a PDF library.
    QString invoiceText(Client& client, const RecordModel& purchase) {
        // Invoice files are protected, so a short-lived file token from the signed-in client goes
        // into the file URL. This shows a signed-in user can fetch the invoice.
        const QString token = fqtest::waitFor(client.pb().files().getToken());
        const QByteArray pdf = download(
            client.pb().files().getUrl(purchase, purchase.getStringValue(QStringLiteral("invoice")), token));
        // An error page or an empty body lacks the PDF header and gives an empty string, which
        // callers treat as a failure.
        if (!pdf.startsWith("%PDF-"))
            return QString();
        // QPdfDocument loads from a file name here, so the bytes are written and flushed to a
        // temporary file first. The file is removed when it goes out of scope after loading.
        QTemporaryFile file;
        if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
            return QString();
        QPdfDocument document;
        if (document.load(file.fileName()) != QPdfDocument::Error::None || document.pageCount() < 1)
            return QString();
        // Text extraction gives no-break spaces back as plain ones (and line ends as U+2029).
        return document.getAllText(0).text().replace(QChar(0x00a0), QLatin1Char(' '));
    }

    // Collects the reminder ids in answer order. Each entry must carry a string id.
    static QStringList idsOf(const Json& reminders) {
        QStringList ids;
        for (const Json& r : reminders)
            ids.append(QString::fromStdString(r["id"].get<std::string>()));
        return ids;
    }

    // ownerPath is "group/<id>" or "shopping-group/<id>". The start goes out as UTC text. A
    // refused create gives an empty id, which callers check.
    QString createReminder(const QString& ownerPath, const QString& description, const QDateTime& start) {
        const Reply r = send(
            *m_admin, "POST", QStringLiteral("/api/fennaquist/group-reminders/") + ownerPath,
            Json{{"description", description.toStdString()}, {"remind_start", utcText(start).toStdString()}});
        return r.status == 200 ? QString::fromStdString(r.body["id"].get<std::string>()) : QString();
    }

    // Reminders are kept by the service desk; the admin stands in for it here.
    Reply updateReminder(const QString& id, const Json& update) {
        // A PUT must carry description, remind_start, is_resolved and reminded_at;
        // reminderValidation shows that missing keys are refused.
        return send(*m_admin, "PUT", QStringLiteral("/api/fennaquist/group-reminders/") + id, update);
    }

    // Stops the server's clock at utc (test hook); a null time gives it the system clock back. Where
    // the server's clock stands past the admin's login, a login at the server's time sets it.
    void pinServerClock(const QDateTime& utc) {
        // A null QDateTime sends "now": null, which gives the server its system clock back. Every
        // test that pins the clock restores it this way from a scope guard.
        const QString path = QStringLiteral("/api/fennaquist/test/clock");
        const Json body = utc.isValid() ? Json{{"now", utcText(utc).toStdString()}} : Json{{"now", nullptr}};
        Reply r = send(*m_admin, "POST", path, body);
        // After the clock moves past the admin token's lifetime the admin is refused. A fresh
        // admin login is issued at the server's time and is used for this one call only.
        if (r.status == 401)
            r = send(*fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin), "POST", path, body);
        QCOMPARE(r.status, 200);
    }

private Q_SLOTS:
    // Starts the shared server and signs in the admin, two cashier sessions and the guest before
    // the first test slot runs.
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
        m_cashier2 = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
        m_guest = std::make_unique<Client>(m_server.url());
    }

    // Each row is one route and its method. The guest sends the same small body to all of them, so
    // a route that checked its body before the login would answer 400 instead of 401.
    void everyRouteChecksTheLogin_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("tss start") << QByteArray("GET")
                                   << "/api/fennaquist/tss/3f2504e0-4f89-41d3-9a0c-0305e82c3301/start";
        QTest::newRow("tss cancel") << QByteArray("GET") << "/api/fennaquist/tss/aaaaaaaaaaaaaaa/cancel";
        QTest::newRow("payment") << QByteArray("POST") << "/api/fennaquist/payment/ZYN8597777";
        QTest::newRow("reminder list")
            << QByteArray("GET") << "/api/fennaquist/group-reminders/group/grp000000000002";
        QTest::newRow("reminder create")
            << QByteArray("POST") << "/api/fennaquist/group-reminders/shopping-group/sgr000000000001";
        QTest::newRow("reminder update")
            << QByteArray("PUT") << "/api/fennaquist/group-reminders/rem000000000001";
    }
    // Both the HTTP status and the code in the JSON body must be 401.
    void everyRouteChecksTheLogin() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const Reply r = send(*m_guest, method, path, Json{{"description", "x"}});
        QCOMPARE(r.status, 401);
        QCOMPARE(r.body["code"], Json(401));
    }

    // A retry of the same request id from the other session, and in capitals, returns the first
    // transaction. A new id opens a new one.
    void tssStartIsIdempotentPerRequestId() {
        const QString requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString path = QStringLiteral("/api/fennaquist/tss/%1/start");
        const Reply first = send(*m_cashier, "GET", path.arg(requestId));
        QCOMPARE(first.status, 200);
        QVERIFY(first.body["tss_id"].is_string());
        // A retried request (also in capitals) gets the same transaction; another request a new one.
        QCOMPARE(send(*m_cashier2, "GET", path.arg(requestId)).body["tss_id"], first.body["tss_id"]);
        // The request id is matched regardless of letter case.
        QCOMPARE(send(*m_cashier, "GET", path.arg(requestId.toUpper())).body["tss_id"], first.body["tss_id"]);
        const Reply other =
            send(*m_cashier, "GET", path.arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(other.status, 200);
        QVERIFY(other.body["tss_id"] != first.body["tss_id"]);

        // The device numbers its transactions and counts every signature, in the database.
        const QPair<QString, Json> a =
            tssRecord(QString::fromStdString(first.body["tss_id"].get<std::string>()));
        const QPair<QString, Json> b =
            tssRecord(QString::fromStdString(other.body["tss_id"].get<std::string>()));
        QCOMPARE(a.first, QStringLiteral("started"));
        QCOMPARE(b.second["transaction_number"].get<qint64>(),
                 a.second["transaction_number"].get<qint64>() + 1);
        QVERIFY(b.second["signature_counter"].get<qint64>() > a.second["signature_counter"].get<qint64>());
        QVERIFY(!a.second["serial_number"].get<std::string>().empty());
    }

    // Each row breaks the UUID form in one way: not a UUID, 35 characters, a non-hex digit, braces
    // around it, or a quote inside it.
    void tssStartRefusesMalformedRequestIds_data() {
        QTest::addColumn<QString>("requestId");
        QTest::newRow("word") << "abc";
        QTest::newRow("too short") << "3f2504e0-4f89-41d3-9a0c-0305e82c330";
        QTest::newRow("not hex") << "3f2504e0-4f89-41d3-9a0c-0305e82c330g";
        QTest::newRow("braces") << "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}";
        QTest::newRow("quote") << "3f2504e0-4f89-41d3-9a0c-0305e82c33'1";
    }
    void tssStartRefusesMalformedRequestIds() {
        QFETCH(QString, requestId);
        // Percent-encoding lets braces and the quote reach the server inside the path segment, so
        // the refusal comes from the id check.
        const Reply r = send(*m_cashier, "GET",
                             QStringLiteral("/api/fennaquist/tss/%1/start")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(requestId))));
        QCOMPARE(r.status, 400);
        // The refusal names requestId under data with its own code, and the top message is the
        // German text of that field.
        QCOMPARE(r.body["data"]["requestId"]["code"], Json("validation_invalid_uuid"));
        QVERIFY(r.message().startsWith(QStringLiteral("Die Anfrage-ID")));
    }

    // Cancelling is a GET. Aborting signs again, so the counter grows; a second abort answers 200
    // and signs nothing more. The 15-character id and the short word both answer 404 with the same
    // text.
    void tssCancel() {
        const QString tss = startTss(*m_cashier);
        QVERIFY(!tss.isEmpty());
        const QString path = QStringLiteral("/api/fennaquist/tss/%1/cancel");
        const qint64 startCounter = tssRecord(tss).second["signature_counter"].get<qint64>();
        const Reply cancelled = send(*m_cashier, "GET", path.arg(tss));
        QCOMPARE(cancelled.status, 200);
        QCOMPARE(cancelled.body["state"], Json("aborted"));
        const QPair<QString, Json> stored = tssRecord(tss);
        QCOMPARE(stored.first, QStringLiteral("aborted"));
        QVERIFY(stored.second["signature_counter"].get<qint64>() > startCounter);
        // Aborting twice changes nothing.
        QCOMPARE(send(*m_cashier, "GET", path.arg(tss)).status, 200);
        QCOMPARE(tssRecord(tss).second["signature_counter"], stored.second["signature_counter"]);

        for (const QString& unknown : {QStringLiteral("aaaaaaaaaaaaaaa"), QStringLiteral("nope")}) {
            const Reply r = send(*m_cashier, "GET", path.arg(unknown));
            QCOMPARE(r.status, 404);
            QCOMPARE(r.message(), QStringLiteral("Die TSS-Transaktion wurde nicht gefunden."));
        }

        // A paid sale's transaction cannot be aborted any more, and an aborted one cannot be paid.
        const Article water = article(QStringLiteral("100001"));
        // One piece of article 100001, paid under a fresh transaction. Aborting that paid
        // transaction then gives 409, and paying the aborted one gives 409 too.
        const TestCart cart = TestCart().add(water, 1);
        const QString paid = startTss(*m_cashier);
        QCOMPARE(pay(*m_cashier, QStringLiteral("ZYN1374335"), cart.text(), cart.expected(), paid).status,
                 200);
        const Reply finished = send(*m_cashier, "GET", path.arg(paid));
        QCOMPARE(finished.status, 409);
        QVERIFY(finished.message().contains(QStringLiteral("abgeschlossen")));
        const Reply payAborted =
            pay(*m_cashier, QStringLiteral("ZYN1374335"), cart.text(), cart.expected(), tss);
        QCOMPARE(payAborted.status, 409);
        QVERIFY(payAborted.message().contains(QStringLiteral("abgebrochen")));
    }

    // One sale mixes every line kind: price-coded cheese, weighed apples, a typed-price donation,
    // crates with two deposit links and a bottle return. It then checks the balance, purchase
    // record, account transaction, stock movements, TSS record and invoice text.
    void cardPaymentBooksEverything() {
        const QString group = QStringLiteral("grp000000000005");
        const QString card = QStringLiteral("ZYN6196294");
        const Article cheese = article(QStringLiteral("900006"));   // price-coded
        const Article apples = article(QStringLiteral("400001"));   // by weight
        const Article donation = article(QStringLiteral("800005")); // typed price, 0 % VAT
        const Article crate = article(QStringLiteral("100005"));    // 12 bottles + crate deposit
        const Article bottle = article(QStringLiteral("900001"));   // bottle deposit
        // The crate must have exactly two deposit links, because the movement check below uses
        // both.
        QCOMPARE(crate.deposits.size(), size_t(2));
        // The cheese line's total is the 1234 cents passed here. The apples line is rounded by
        // lineCents at 1.255 kg. The donation adds 3.5 units of its price, and the crates add
        // their deposit lines. The six bottle returns subtract.
        const TestCart cart = TestCart()
                                  .addPriceCoded(cheese, 2412340012342, 1234)
                                  .add(apples, 1.255)
                                  .add(donation, 3.5)
                                  .add(crate, 2)
                                  .addReturn(bottle, 6);
        // The balance and the crate stock are read before paying, so the checks below compare
        // differences and not absolute values.
        const qint64 before = balanceOf({group});
        const qint64 crateStock = stockOf(crate.id);
        const QString tss = startTss(*m_cashier);

        const Reply r = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        QCOMPARE(r.status, 200);
        // new_balance in the answer and the recomputed sum of transactions must both be the old
        // balance minus the cart total. The answer therefore reports the state after booking.
        QCOMPARE(r.body["new_balance"].get<qint64>(), before - cart.totalCents());
        QCOMPARE(balanceOf({group}), before - cart.totalCents());
        QVERIFY(r.body["reminder"].is_array());

        const QString purchaseId = QString::fromStdString(r.body["purchase_id"].get<std::string>());
        const RecordModel purchase =
            fqtest::waitFor(m_admin->pb().collection(QStringLiteral("purchases")).getOne(purchaseId));
        QCOMPARE(purchase.getStringValue(QStringLiteral("group")), group);
        QCOMPARE(purchase.getIntValue(QStringLiteral("total_cents")), cart.totalCents());
        QCOMPARE(purchase.getStringValue(QStringLiteral("payment_method")), QStringLiteral("payment_card"));
        QCOMPARE(purchase.getStringValue(QStringLiteral("tss_transaction")), tss);
        // The purchase records the cashier's user id, taken from the client's auth store.
        QCOMPARE(purchase.getStringValue(QStringLiteral("created_by")),
                 m_cashier->store().record()->getStringValue(QStringLiteral("id")));
        const RecordModel cardRecord =
            fqtest::waitFor(m_admin->pb()
                                .collection(QStringLiteral("payment_cards"))
                                .getFirstListItem(QStringLiteral("code = '%1'").arg(card)));
        QCOMPARE(purchase.getStringValue(QStringLiteral("payment_card")), cardRecord.id());
        const QString invoiceNumber = purchase.getStringValue(QStringLiteral("invoice_number"));
        QVERIFY2(invoiceNumber.startsWith(QStringLiteral("RE-")), qPrintable(invoiceNumber));
        // The stored lines: five cart lines and the crate's two deposit lines.
        QCOMPARE(purchase.data()["cart"].size(), size_t(7));

        // Exactly one account transaction belongs to the purchase. Its amount is the negative cart
        // total and its type is purchase.
        const QList<RecordModel> transactions = listAll(QStringLiteral("account_transactions"),
                                                        QStringLiteral("purchase = '%1'").arg(purchaseId));
        QCOMPARE(transactions.size(), 1);
        QCOMPARE(transactions[0].getStringValue(QStringLiteral("type")), QStringLiteral("purchase"));
        QCOMPARE(transactions[0].getIntValue(QStringLiteral("amount_cents")), -cart.totalCents());
        QCOMPARE(transactions[0].getStringValue(QStringLiteral("group")), group);

        // One movement per product and direction; the bottle deposit is sold with the crates and
        // six bottles come back.
        QMap<QString, qint64> moved;
        // Movements are summed per product and type. Two crates sell 24 bottles through the
        // bottle-deposit link, and the six returned bottles come back as a separate return
        // movement.
        for (const RecordModel& m :
             listAll(QStringLiteral("stock_movements"), QStringLiteral("purchase = '%1'").arg(purchaseId)))
            moved[m.getStringValue(QStringLiteral("product")) + QLatin1Char('/') +
                  m.getStringValue(QStringLiteral("type"))] += m.getIntValue(QStringLiteral("quantity"));
        QMap<QString, qint64> expected;
        expected[crate.id + QStringLiteral("/sale")] = -2;
        expected[bottle.id + QStringLiteral("/sale")] = -24;
        expected[bottle.id + QStringLiteral("/return")] = 6;
        // Weighed, typed-price and price-coded lines move one piece each, not their amount: the
        // apples move -1 for 1.255 kg.
        expected[crate.deposits[1].id + QStringLiteral("/sale")] = -2;
        expected[cheese.id + QStringLiteral("/sale")] = -1;
        expected[apples.id + QStringLiteral("/sale")] = -1;
        expected[donation.id + QStringLiteral("/sale")] = -1;
        QCOMPARE(moved, expected);
        // Only the crate's stock is checked as a number: it falls by the two crates sold.
        QCOMPARE(stockOf(crate.id), crateStock - 2);

        // After payment the TSS transaction is finished, and its process data names the payment as
        // Unbar.
        const QPair<QString, Json> stored = tssRecord(tss);
        QCOMPARE(stored.first, QStringLiteral("finished"));
        QVERIFY(stored.second["process_data"].get<std::string>().find("Unbar") != std::string::npos);

        // The invoice: a PDF a signed-in user can fetch with a file token, in German.
        const QString text = invoiceText(*m_cashier, purchase);
        QVERIFY2(!text.isEmpty(), "the invoice is not a readable PDF");
        // Each expected piece must appear in the extracted text. On a miss the whole text is
        // printed, which shows how the PDF library laid it out.
        for (const QString& part :
             {QStringLiteral("Rechnung"), invoiceNumber, QStringLiteral("KjG St. Marien Münster"),
              QStringLiteral("Bezahlkarte ") + card, cheese.name, QStringLiteral("1,255 kg"),
              QStringLiteral("Gesamtbetrag"), plainEuro(cart.totalCents()), QStringLiteral("Signaturzähler"),
              QStringLiteral("Transaktionsnummer: %1").arg(stored.second["transaction_number"].get<qint64>()),
              QDateTime::currentDateTimeUtc()
                  .toTimeZone(QTimeZone("Europe/Berlin"))
                  .toString(QStringLiteral("dd.MM.yyyy"))})
            QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" missing in:\n") + text));
    }

    // A return-only cart has a negative total. Paying it raises the balance, books a positive
    // transaction, moves ten pieces back into stock and prints a refund amount on the invoice.
    void refundCreditsTheGroup() {
        const QString group = QStringLiteral("grp000000000006");
        const Article bottle = article(QStringLiteral("900001"));
        const TestCart cart = TestCart().addReturn(bottle, 10);
        QVERIFY(cart.totalCents() < 0);
        const qint64 before = balanceOf({group});
        const Reply r =
            pay(*m_cashier, QStringLiteral("ZYN7889305"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(r.status, 200);
        // before - totalCents with a negative total means the balance grows by the refund.
        QCOMPARE(r.body["new_balance"].get<qint64>(), before - cart.totalCents());
        const QString purchaseId = QString::fromStdString(r.body["purchase_id"].get<std::string>());
        const QList<RecordModel> transactions = listAll(QStringLiteral("account_transactions"),
                                                        QStringLiteral("purchase = '%1'").arg(purchaseId));
        QCOMPARE(transactions.size(), 1);
        QCOMPARE(transactions[0].getIntValue(QStringLiteral("amount_cents")), -cart.totalCents());
        const QList<RecordModel> moves =
            listAll(QStringLiteral("stock_movements"), QStringLiteral("purchase = '%1'").arg(purchaseId));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0].getStringValue(QStringLiteral("type")), QStringLiteral("return"));
        // A return movement counts pieces as positive: ten come back.
        QCOMPARE(moves[0].getIntValue(QStringLiteral("quantity")), 10);
        const QString text = invoiceText(
            *m_cashier,
            fqtest::waitFor(m_admin->pb().collection(QStringLiteral("purchases")).getOne(purchaseId)));
        // The invoice shows the refund as a positive amount after "Erstattungsbetrag: ".
        QVERIFY2(text.contains(QStringLiteral("Erstattungsbetrag: ") + plainEuro(-cart.totalCents())),
                 qPrintable(text));
    }

    // The typed 1.50 and ten bottle returns cancel exactly, as the check on the total asserts. A
    // purchase is still booked, but no money moves.
    void zeroTotalMovesNoMoney() {
        const QString group = QStringLiteral("grp000000000007");
        const TestCart cart = TestCart()
                                  .add(article(QStringLiteral("800005")), 1.5)
                                  .addReturn(article(QStringLiteral("900001")), 10);
        // The test stops here unless ten bottle returns are worth exactly the typed 1.50.
        QCOMPARE(cart.totalCents(), qint64(0));
        QCOMPARE(cart.expected(), QStringLiteral("0.00"));
        const qint64 before = balanceOf({group});
        const Reply r =
            pay(*m_cashier, QStringLiteral("ZYN8046578"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["new_balance"].get<qint64>(), before);
        QCOMPARE(balanceOf({group}), before);
        // Even with a zero total the sale is recorded as one purchase.
        QCOMPARE(purchaseCount({group}), 1);
    }

    // The first row asks one cent more than the balance and must be refused. The second asks
    // exactly the balance and must leave zero.
    void balanceRule_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("card");
        QTest::addColumn<qint64>("overBalance"); // the sale's total minus the balance
        QTest::newRow("one cent too much") << "grp000000000018"
                                           << "ZYN2295308" << qint64(1);
        QTest::newRow("exactly the balance") << "grp000000000039"
                                             << "ZYN9824548" << qint64(0);
    }
    void balanceRule() {
        QFETCH(QString, group);
        QFETCH(QString, card);
        QFETCH(qint64, overBalance);
        const qint64 before = balanceOf({group});
        // The donation's amount is total / 100 units. For example, a balance of 2500 with
        // overBalance 1 gives 2501, an amount of 25.01, 25010 thousandths and 2501 cents. The
        // check on totalCents holds only when that article costs 100 cents a unit.
        const qint64 total = before + overBalance;
        const TestCart cart =
            TestCart().add(article(QStringLiteral("800005")), static_cast<double>(total) / 100.0);
        QCOMPARE(cart.totalCents(), total);
        const QString tss = startTss(*m_cashier);
        const Reply r = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        if (overBalance > 0) {
            QCOMPARE(r.status, 400);
            // The refusal names the available and the needed amount in euro() form.
            QCOMPARE(r.message(),
                     QStringLiteral("Das Guthaben reicht nicht aus. Verfügbar: %1, benötigt: %2.")
                         .arg(euro(before), euro(total)));
            QCOMPARE(balanceOf({group}), before);
            QCOMPARE(purchaseCount({group}), 0);
            // The sale is still open and can be aborted.
            QCOMPARE(tssRecord(tss).first, QStringLiteral("started"));
        } else {
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body["new_balance"].get<qint64>(), qint64(0));
        }
    }

    // A member pays beyond its own balance but within the shopping group's shared one. Its own
    // transactions go below zero by 100 cents, and new_balance reports the shared remainder.
    void shoppingGroupSharesItsBalance() {
        // grp10 alone could not pay this, the shopping group together can; new_balance is the shared one.
        const qint64 own = balanceOf({kShoppingGroup2Members[1]});
        const qint64 shared = balanceOf(kShoppingGroup2Members);
        // The total is the member's own balance plus 100 cents; the check on the next line
        // requires the shared balance to exceed it.
        const qint64 total = own + 100;
        QVERIFY(total < shared);
        const Article donation = article(QStringLiteral("800005"));
        const TestCart cart = TestCart().add(donation, static_cast<double>(total) / 100.0);
        const Reply r =
            pay(*m_cashier, QStringLiteral("ZYN8136781"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["new_balance"].get<qint64>(), shared - total);
        QCOMPARE(balanceOf({kShoppingGroup2Members[1]}), own - total);

        // More than the shopping group has together is refused, naming what is left of it.
        const qint64 left = shared - total;
        const TestCart tooMuch = TestCart().add(donation, static_cast<double>(left + 1) / 100.0);
        const Reply refused = pay(*m_cashier, QStringLiteral("ZYN3597752"), tooMuch.text(),
                                  tooMuch.expected(), startTss(*m_cashier));
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.message(),
                 QStringLiteral("Das Guthaben der Einkaufsgemeinschaft reicht nicht aus. Verfügbar: "
                                "%1, benötigt: %2.")
                     .arg(euro(left), euro(left + 1)));
        QCOMPARE(balanceOf(kShoppingGroup2Members), left);
    }

    // The till's expected total must equal the server's sum at current prices. Off by a cent, or
    // after a price change, the sale is refused; with the new total it goes through under the same
    // open transaction.
    void changedPriceIsRefused() {
        const QString group = QStringLiteral("grp000000000015");
        const QString card = QStringLiteral("ZYN4999130");
        const Article water = article(QStringLiteral("100002"));
        const TestCart cart = TestCart().add(water, 3);
        const QString tss = startTss(*m_cashier);

        // One cent more than the cart's total is refused under expectedGrossTotal, with the till's
        // and the server's amounts in the message.
        const Reply offByOne = pay(*m_cashier, card, cart.text(), decimal(cart.totalCents() + 1), tss);
        QCOMPARE(offByOne.status, 400);
        QCOMPARE(offByOne.body["data"]["expectedGrossTotal"]["code"], Json("validation_total_mismatch"));
        QCOMPARE(offByOne.message(),
                 QStringLiteral("Der Betrag stimmt nicht mehr: an der Kasse %1, nach aktuellen "
                                "Preisen %2. Bitte den Warenkorb prüfen.")
                     .arg(euro(cart.totalCents() + 1), euro(cart.totalCents())));

        // The price changes after the article was scanned: the till's total is refused.
        const Reply changed =
            send(*m_admin, "PATCH", QStringLiteral("/api/fennaquist/test/records/products/") + water.id,
                 Json{{"price_gross_cents", water.price + 10}});
        QCOMPARE(changed.status, 200);
        const Reply stale = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        QCOMPARE(stale.status, 400);
        QVERIFY(stale.message().endsWith(QStringLiteral("Bitte den Warenkorb prüfen.")));
        QCOMPARE(purchaseCount({group}), 0);

        // With the new total the same sale goes through.
        const Reply fresh = pay(*m_cashier, card, cart.text(), decimal(cart.totalCents() + 30), tss);
        QCOMPARE(fresh.status, 200);
        QCOMPARE(purchaseCount({group}), 1);
    }

    // An unknown code, a code made of quote and operator characters, and a blocked card are each
    // refused. The same transaction stays started after all three, and the checked balance does
    // not change.
    void cardMustExistAndBeActive() {
        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 1);
        const QString tss = startTss(*m_cashier);
        const qint64 before = balanceOf(kShoppingGroup2Members);

        const Reply unknown =
            pay(*m_cashier, QStringLiteral("ZYN0000000"), cart.text(), cart.expected(), tss);
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.message(), QStringLiteral("Die Bezahlkarte ist unbekannt."));
        // A code with quotes and operators is one literal code, not part of a query.
        const Reply injected =
            pay(*m_cashier, QStringLiteral("x' OR '1'='1"), cart.text(), cart.expected(), tss);
        // The code is encoded into the path by payPath(), and the server treats it as one literal
        // code, so it finds no card.
        QCOMPARE(injected.status, 404);

        const Reply blocked =
            pay(*m_cashier, QStringLiteral("ZYN1561413"), cart.text(), cart.expected(), tss);
        QCOMPARE(blocked.status, 400);
        QCOMPARE(blocked.message(),
                 QStringLiteral("Die Bezahlkarte ist gesperrt. Bitte eine andere Karte verwenden."));
        QCOMPARE(balanceOf(kShoppingGroup2Members), before);
        QCOMPARE(tssRecord(tss).first, QStringLiteral("started"));
    }

    // Every row must be refused with 400 under the named field. Rows whose cart is "%CART%" get a
    // valid one-piece cart put in by the test, so only the named field is wrong.
    void malformedPaymentBooksNothing_data() {
        QTest::addColumn<QByteArray>("body"); // a "cart" of "%CART%" stands for a valid one-bottle cart
        QTest::addColumn<QString>("field");
        // Builds a body whose cart field is the given text as a JSON string, with the total 0.84
        // and an empty tss_id.
        const auto withCart = [](const QByteArray& cartJson) {
            return QByteArray::fromStdString(Json{
                {"cart", cartJson.toStdString()},
                {"expectedGrossTotal", "0.84"},
                {"tss_id", ""}}.dump());
        };
        // Wraps one line's text in array brackets and passes it to withCart().
        const auto withLine = [&](const QByteArray& item) {
            return withCart("[" + item + "]");
        };
        // The fields of article 100001, the same article the valid cart uses, so rows built on
        // them differ only in the part they break.
        const QByteArray bottle = R"("ean":4174990076188,"internalProductCode":"100001")";
        QTest::newRow("no cart") << QByteArray(R"({"expectedGrossTotal":"0.84","tss_id":""})") << "cart";
        // The cart as a real JSON array instead of a string is refused: the route expects the
        // serialised form.
        QTest::newRow("cart as array")
            << QByteArray(R"({"cart":[{)" + bottle +
                          R"(,"amount":1.0}],"expectedGrossTotal":"0.84","tss_id":""})")
            << "cart";
        QTest::newRow("cart not JSON") << withCart("[{\"ean\"") << "cart";
        QTest::newRow("cart an object") << withCart("{}") << "cart";
        QTest::newRow("empty cart") << withCart("[]") << "cart";
        QTest::newRow("line not an object") << withLine("5") << "cart";
        QTest::newRow("no amount") << withLine("{" + bottle + "}") << "cart";
        QTest::newRow("amount as text") << withLine("{" + bottle + R"(,"amount":"1"})") << "cart";
        QTest::newRow("ean as text")
            << withLine(R"({"ean":"4174990076188","internalProductCode":"100001","amount":1.0})") << "cart";
        QTest::newRow("unknown article")
            << withLine(R"({"ean":1,"internalProductCode":"999999","amount":1.0})") << "cart";
        QTest::newRow("inactive article")
            << withLine(R"({"ean":4013174575331,"internalProductCode":"100026","amount":1.0})") << "cart";
        QTest::newRow("price barcode check digit")
            << withLine(R"({"ean":2412340012343,"internalProductCode":"900006","amount":1.0})") << "cart";
        QTest::newRow("price-coded without barcode")
            << withLine(R"({"ean":2412340,"internalProductCode":"900006","amount":1.0})") << "cart";
        // 1.5 pieces of an article sold by the piece is refused.
        QTest::newRow("half a bottle") << withLine("{" + bottle + R"(,"amount":1.5})") << "cart";
        QTest::newRow("return with positive amount")
            << withLine(
                   R"({"ean":2000001000007,"internalProductCode":"900001","amount":2.0,"isReturn":true})")
            << "cart";
        QTest::newRow("isReturn as text")
            << withLine(
                   R"({"ean":2000001000007,"internalProductCode":"900001","amount":-2.0,"isReturn":"yes"})")
            << "cart";
        // 1e12 pieces is refused; so are the 10000-piece rows further down, which exceed what one
        // till line may hold.
        QTest::newRow("huge amount") << withLine("{" + bottle + R"(,"amount":1e12})") << "cart";
        // Money goes back only for deposit brought back: no negative sale, no return of goods.
        QTest::newRow("negative amount without return")
            << withLine("{" + bottle + R"(,"amount":-3.0})") << "cart";
        QTest::newRow("return of goods that are no deposit")
            << withLine(
                   R"({"ean":4338031281690,"internalProductCode":"100005","amount":-1000.0,"isReturn":true})")
            << "cart";
        QTest::newRow("more pieces than a till line holds")
            << withLine("{" + bottle + R"(,"amount":10000.0})") << "cart";
        QTest::newRow("deposit returns beyond a till line")
            << withLine(
                   R"({"ean":2000001000007,"internalProductCode":"900001","amount":-10000.0,"isReturn":true})")
            << "cart";
        // Weighed amounts count in grams, typed prices in cents, and neither sells for nothing.
        QTest::newRow("a billionth of a kilogram")
            << withLine(R"({"ean":2100002000003,"internalProductCode":"400001","amount":1e-9})") << "cart";
        QTest::newRow("half a gram")
            << withLine(R"({"ean":2100002000003,"internalProductCode":"400001","amount":0.2505})") << "cart";
        QTest::newRow("weighed line worth nothing")
            << withLine(R"({"ean":2100002000003,"internalProductCode":"400001","amount":0.001})") << "cart";
        QTest::newRow("more than a scale weighs")
            << withLine(R"({"ean":2100002000003,"internalProductCode":"400001","amount":1000.0})") << "cart";
        // 3.505 units would be 350.5 cents, which is not a whole cent. A typed price of 0 is
        // refused as a sale for nothing.
        QTest::newRow("typed price in tenths of a cent")
            << withLine(R"({"ean":2200005000007,"internalProductCode":"800005","amount":3.505})") << "cart";
        QTest::newRow("typed price of nothing")
            << withLine(R"({"ean":2200005000007,"internalProductCode":"800005","amount":0.0})") << "cart";
        QTest::newRow("price barcode worth nothing")
            << withLine(R"({"ean":2412340000004,"internalProductCode":"900006","amount":1.0})") << "cart";
        // What one purchase stores is bounded: the cart's bytes, and a long cart where no money moves.
        QTest::newRow("cart beyond 64 KB")
            << withCart("[" + QByteArray(70 * 1024, ' ') + "{" + bottle + R"(,"amount":1.0}])") << "cart";
        // 250 pairs of a typed 0.15 and one returned bottle make 500 lines. Each pair sums to zero
        // (ten returns cancel 1.50 in zeroTotalMovesNoMoney), so the cart is refused for its
        // length alone.
        QByteArray swaps;
        for (int i = 0; i < 250; ++i)
            swaps += QByteArray(i == 0 ? "" : ",") +
                     R"({"ean":2200005000007,"internalProductCode":"800005","amount":0.15},)" +
                     R"({"ean":2000001000007,"internalProductCode":"900001","amount":-1.0,"isReturn":true})";
        QTest::newRow("500 lines summing to nothing") << QByteArray::fromStdString(Json{
                                                             {"cart", "[" + swaps.toStdString() + "]"},
                                                             {"expectedGrossTotal", "0.00"},
                                                             {"tss_id", ""}}.dump())
                                                      << "cart";
        // These rows keep a valid cart and break the total: a trailing line break, one decimal, a
        // comma, a JSON number, or no total at all.
        QTest::newRow("total followed by a line break")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.84\n","tss_id":""})")
            << "expectedGrossTotal";
        QTest::newRow("total with one decimal")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.8","tss_id":""})")
            << "expectedGrossTotal";
        QTest::newRow("total with comma")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0,84","tss_id":""})")
            << "expectedGrossTotal";
        QTest::newRow("total as number")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":0.84,"tss_id":""})")
            << "expectedGrossTotal";
        QTest::newRow("no total") << QByteArray(R"({"cart":"%CART%","tss_id":""})") << "expectedGrossTotal";
        // These rows break tss_id: a number, absent, an id no transaction has, or a string that is
        // not id-shaped.
        QTest::newRow("tss id as number")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.84","tss_id":5})") << "tss_id";
        QTest::newRow("no tss id") << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.84"})")
                                   << "tss_id";
        QTest::newRow("unknown tss id")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.84","tss_id":"zzzzzzzzzzzzzzz"})")
            << "tss_id";
        QTest::newRow("malformed tss id")
            << QByteArray(R"({"cart":"%CART%","expectedGrossTotal":"0.84","tss_id":"../etc"})") << "tss_id";
    }
    void malformedPaymentBooksNothing() {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        const QString group = QStringLiteral("grp000000000012");
        const Article water = article(QStringLiteral("100001"));
        const TestCart valid = TestCart().add(water, 1);
        // The bodies above carry the fixed total 0.84, which must equal one piece of article
        // 100001 at its current price.
        QCOMPARE(valid.expected(), QStringLiteral("0.84"));
        Json parsed = Json::parse(body.toStdString(), nullptr, false);
        QVERIFY2(!parsed.is_discarded(), body.constData());
        // value() returns null when the body has no cart, so rows without a cart are left as
        // written.
        if (parsed.value("cart", Json()) == Json("%CART%"))
            parsed["cart"] = valid.text().toStdString();
        const qint64 before = balanceOf({group});
        const Reply r = send(*m_cashier, "POST", payPath(QStringLiteral("ZYN6634661")), parsed);
        QCOMPARE(r.status, 400);
        // The refusal must name the row's field under data. The dump is printed when it does not.
        QVERIFY2(r.body["data"].contains(field.toStdString()), r.body.dump().c_str());
        // The top message is the first field's own German text.
        QVERIFY(!r.message().isEmpty());
        // The top message equals the message of the first entry in data, in the order the Json
        // object iterates it.
        QCOMPARE(r.message(),
                 QString::fromStdString(r.body["data"].begin().value()["message"].get<std::string>()));
        // Nothing reaches the group: neither money nor a purchase.
        QCOMPARE(balanceOf({group}), before);
        QCOMPARE(purchaseCount({group}), 0);
    }

    // Each row comes from fqtest::kHalfCentLines: its name, weight, price per kilogram and the
    // cents the till shows.
    void halfCentLinesBookAsTheTillShows_data() {
        QTest::addColumn<double>("kilograms");
        QTest::addColumn<qint64>("pricePerKg");
        QTest::addColumn<qint64>("cents");
        for (const fqtest::HalfCentLine& line : fqtest::kHalfCentLines)
            QTest::newRow(line.name) << line.amount << line.priceCents << line.cents;
    }
    // Each row books one weighed line on a fresh product with its own price. The group's balance
    // must fall by exactly the row's cents, as the till would show them.
    void halfCentLinesBookAsTheTillShows() {
        QFETCH(double, kilograms);
        QFETCH(qint64, pricePerKg);
        QFETCH(qint64, cents);
        // A weighed article at this row's price, and a card whose group can pay it.
        static int articles = 0;
        const QString internalNo = QStringLiteral("4099%1").arg(++articles, 2, 10, QLatin1Char('0'));
        const Json product =
            send(*m_admin, "POST", QStringLiteral("/api/fennaquist/test/records/products"),
                 Json{{"records", Json::array({Json{{"name", "Käse lose"},
                                                    {"price_gross_cents", pricePerKg},
                                                    {"vat", 7},
                                                    {"ean", 2199000000000 + articles},
                                                    {"special_type", "priced_by_weight"},
                                                    {"internal_product_no", internalNo.toStdString()},
                                                    {"is_active", true}}})}})
                .body["items"][0];
        QVERIFY2(product.is_object(), product.dump().c_str());
        // The card's group is looked up through its associated_group and topped up by 10000 cents,
        // so every row's line can be paid.
        const QString card = QStringLiteral("ZYN2480984");
        const RecordModel cardRecord =
            fqtest::waitFor(m_admin->pb()
                                .collection(QStringLiteral("payment_cards"))
                                .getFirstListItem(QStringLiteral("code = '%1'").arg(card)));
        const QString group = cardRecord.getStringValue(QStringLiteral("associated_group"));
        QCOMPARE(send(*m_admin, "POST", QStringLiteral("/api/fennaquist/test/records/account_transactions"),
                      Json{{"records", Json::array({Json{{"group", group.toStdString()},
                                                         {"amount_cents", 10000},
                                                         {"type", "topup"}}})}})
                     .status,
                 200);

        // The line is built directly with the new product's EAN, and the expected total is the
        // row's cents. It is not computed with lineCents(), so the server's rounding is checked
        // against the table.
        const Json line = Json{{"ean", product["ean"]},
                               {"internalProductCode", internalNo.toStdString()},
                               {"amount", kilograms}};
        const qint64 before = balanceOf({group});
        const Reply r = pay(*m_cashier, card, QString::fromStdString(Json::array({line}).dump()),
                            decimal(cents), startTss(*m_cashier));
        QCOMPARE(r.status, 200);
        QCOMPARE(balanceOf({group}), before - cents);
    }

    // A repeat of the same card, cart and transaction is answered with the first booking and
    // marked replayed. Another card, or another cart, under that now finished transaction is
    // refused, and the group is charged once.
    void repeatedPaymentBooksOnce() {
        const QString group = QStringLiteral("grp000000000013");
        const TestCart cart = TestCart().add(article(QStringLiteral("100005")), 1);
        const QString tss = startTss(*m_cashier);
        const qint64 before = balanceOf({group});
        const Reply first = pay(*m_cashier, QStringLiteral("ZYN0930161"), cart.text(), cart.expected(), tss);
        QCOMPARE(first.status, 200);
        // The first answer has no replayed key at all, not even false.
        QVERIFY(!first.body.contains("replayed"));
        // The till repeats the request because its answer got lost: the first booking is answered again.
        const Reply replay =
            pay(*m_cashier2, QStringLiteral("ZYN0930161"), cart.text(), cart.expected(), tss);
        QCOMPARE(replay.status, 200);
        QVERIFY(replay.body["replayed"] == Json(true));
        QVERIFY(replay.body["purchase_id"] == first.body["purchase_id"]);
        QVERIFY(replay.body["new_balance"] == first.body["new_balance"]);
        QVERIFY(replay.body["reminder"].is_array());
        // Another card of the group, or another cart under the same TSS transaction, is another sale.
        const TestCart otherCart = TestCart().add(article(QStringLiteral("100005")), 2);
        const QList<std::pair<QString, const TestCart*>> others{{QStringLiteral("ZYN7907962"), &cart},
                                                                {QStringLiteral("ZYN0930161"), &otherCart}};
        // Both variants are sent from the second session and must get 409 with the same message.
        for (const auto& [card, other] : others) {
            const Reply again = pay(*m_cashier2, card, other->text(), other->expected(), tss);
            QCOMPARE(again.status, 409);
            QCOMPARE(again.message(),
                     QStringLiteral(
                         "Dieser Einkauf wurde bereits gebucht: seine TSS-Transaktion ist abgeschlossen."));
        }
        // One charge and one purchase per transaction, whatever was repeated.
        QCOMPARE(balanceOf({group}), before - cart.totalCents());
        QCOMPARE(
            listAll(QStringLiteral("purchases"), QStringLiteral("tss_transaction = '%1'").arg(tss)).size(),
            1);
    }

    // An empty tss_id makes the server open a transaction itself and finish it with the sale. The
    // purchase names that transaction, and it is finished.
    void paymentWithoutTssOpensOne() {
        const QString group = QStringLiteral("grp000000000019");
        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 2);
        const Reply r =
            pay(*m_cashier, QStringLiteral("ZYN6826960"), cart.text(), cart.expected(), QString());
        QCOMPARE(r.status, 200);
        const RecordModel purchase =
            fqtest::waitFor(m_admin->pb()
                                .collection(QStringLiteral("purchases"))
                                .getOne(QString::fromStdString(r.body["purchase_id"].get<std::string>())));
        const QString tss = purchase.getStringValue(QStringLiteral("tss_transaction"));
        QVERIFY(!tss.isEmpty());
        QCOMPARE(tssRecord(tss).first, QStringLiteral("finished"));
        QCOMPARE(purchaseCount({group}), 1);
    }

    // A test hook makes the TSS fail at start or at finish. Nothing is booked until the device
    // works again, then the same request books once.
    void failingTssBooksNothing() {
        const QString group = QStringLiteral("grp000000000017");
        const QString card = QStringLiteral("ZYN8776909");
        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 1);
        const qint64 before = balanceOf({group});
        // The destructor sets the mode back to normal even when a QCOMPARE returns early, so later
        // tests find a working TSS.
        struct ModeReset {
            TestTillRoutes* test;
            ~ModeReset() {
                test->send(*test->m_admin, "POST", QStringLiteral("/api/fennaquist/test/tss-mode"),
                           Json{{"mode", "normal"}});
            }
        } reset{this};

        // The device refuses to open: no TSS id for the till, and a sale paid without one is refused.
        setTssMode("fail_start");
        const Reply start = send(*m_cashier, "GET",
                                 QStringLiteral("/api/fennaquist/tss/%1/start")
                                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        QCOMPARE(start.status, 503);
        QVERIFY(start.message().startsWith(QStringLiteral("Die TSS ist nicht erreichbar")));
        // Without a TSS id the payment has to open a transaction itself, so with fail_start it
        // fails with 503 too.
        QCOMPARE(pay(*m_cashier, card, cart.text(), cart.expected(), QString()).status, 503);

        // The device refuses to sign the finished sale: nothing is booked, the sale stays open.
        setTssMode("normal");
        // The transaction is started in normal mode, and only its finishing is made to fail.
        const QString tss = startTss(*m_cashier);
        setTssMode("fail_finish");
        const Reply failed = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        QCOMPARE(failed.status, 503);
        QVERIFY(failed.message().contains(QStringLiteral("Es wurde nichts gebucht")));
        QCOMPARE(balanceOf({group}), before);
        QCOMPARE(purchaseCount({group}), 0);
        // The failed finish leaves the transaction started, so the unchanged request can be sent
        // again.
        QCOMPARE(tssRecord(tss).first, QStringLiteral("started"));

        // Once the device works again the same request books, once; its repeat gets the booked answer.
        setTssMode("normal");
        const Reply booked = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        QCOMPARE(booked.status, 200);
        QVERIFY(!booked.body.contains("replayed"));
        // The repeat after success is answered as replayed, and the balance shows one charge.
        const Reply repeated = pay(*m_cashier, card, cart.text(), cart.expected(), tss);
        QCOMPARE(repeated.status, 200);
        QVERIFY(repeated.body["replayed"] == Json(true));
        QCOMPARE(balanceOf({group}), before - cart.totalCents());
    }

    // A separate server ends its process after the invoice file is written but before the booking
    // commits. After a restart the next sale takes the invoice number the cut-off one had, and
    // only one invoice file is stored.
    void bookingCutOffLeavesNoInvoiceBehind() {
        // A server of its own: the fault ends its process between fixing the invoice in the booking and
        // the commit, as a kill or a power loss would.
        fqtest::TestBackend server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString card = QStringLiteral("ZYN6196294");
        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 1);
        {
            auto admin = fqtest::signedIn(server.url(), fqtest::kDemoAdmin);
            auto cashier = fqtest::signedIn(server.url(), fqtest::kDemoCashier);
            // Sets the exitAfterInvoiceFile test hook, which ends the server during the next
            // booking.
            QCOMPARE(send(*admin, "POST", QStringLiteral("/api/fennaquist/test/faults"),
                          Json{{"exitAfterInvoiceFile", true}})
                         .status,
                     200);
            // The server process ends before answering, so the client reports status 0 and no HTTP
            // answer.
            QCOMPARE(pay(*cashier, card, cart.text(), cart.expected(), startTss(*cashier)).status, 0);
            // QTRY_VERIFY polls until the process has actually exited, before the restart below.
            QTRY_VERIFY(!server.isRunning());
        }

        // Starts the same backend again on its data directory. The clients from the block above
        // have been dropped.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        auto cashier = fqtest::signedIn(server.url(), fqtest::kDemoCashier);
        const Reply paid = pay(*cashier, card, cart.text(), cart.expected(), startTss(*cashier));
        QCOMPARE(paid.status, 200);

        // The next sale gets the number the cut-off one had; only its own invoice carries it (the PDF
        // is laid out after the commit, so it may take a moment to appear).
        const QString purchasesDir = server.dataDir() + QStringLiteral("/storage/pbc_3861817060");
        const auto storedInvoices = [&purchasesDir] {
            QStringList names;
            QDirIterator files(purchasesDir, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext())
                names.append(files.nextFileInfo().fileName());
            return names;
        };
        // The PDF may appear only some time after the answer, so the count is polled.
        QTRY_COMPARE(storedInvoices().size(), qsizetype(1));
        const QStringList invoices = storedInvoices();
        const RecordModel purchase =
            fqtest::waitFor(cashier->pb()
                                .collection(QStringLiteral("purchases"))
                                .getOne(QString::fromStdString(paid.body["purchase_id"].get<std::string>())));
        // The one file stored must be the one named in the new purchase's invoice field.
        QCOMPARE(invoices.front(), purchase.getStringValue(QStringLiteral("invoice")));
    }

    // Two cashier sessions pay at the same time, from two cards of one shopping group. Each amount
    // alone fits the shared balance, but both together do not. Exactly one may succeed, and the
    // shared balance must never go below zero.
    void concurrentPaymentsNeverOverdrawAShoppingGroup() {
        const qint64 shared = balanceOf(kShoppingGroup1Members);
        // 60 % each: for example, 5000 shared gives 3000 per sale, and 6000 for both exceeds 5000.
        // Integer division rounds down.
        const qint64 each = shared * 6 / 10; // either fits, both do not
        const TestCart cart =
            TestCart().add(article(QStringLiteral("800005")), static_cast<double>(each) / 100.0);
        const QString tss1 = startTss(*m_cashier);
        const QString tss2 = startTss(*m_cashier2);
        // Both requests are on the wire before either answer is awaited.
        QCoro::Task<Reply> first =
            fqtest::callRoute(&m_cashier->pb(), payPath(QStringLiteral("ZYN1972559")), "POST",
                              Json{{"cart", cart.text().toStdString()},
                                   {"expectedGrossTotal", cart.expected().toStdString()},
                                   {"tss_id", tss1.toStdString()}});
        QCoro::Task<Reply> second =
            fqtest::callRoute(&m_cashier2->pb(), payPath(QStringLiteral("ZYN2141459")), "POST",
                              Json{{"cart", cart.text().toStdString()},
                                   {"expectedGrossTotal", cart.expected().toStdString()},
                                   {"tss_id", tss2.toStdString()}});
        // Both answers are awaited in turn. Their order of arrival does not matter for the checks
        // below.
        const Reply a = fqtest::waitFor(std::move(first));
        const Reply b = fqtest::waitFor(std::move(second));
        // Exactly one of the two statuses is 200, whichever sale the server took first.
        QCOMPARE(QList<int>({a.status, b.status}).count(200), qsizetype(1));
        const Reply& refused = a.status == 200 ? b : a;
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.message().startsWith(
            QStringLiteral("Das Guthaben der Einkaufsgemeinschaft reicht nicht aus.")));
        const qint64 after = balanceOf(kShoppingGroup1Members);
        // The shared balance fell by one sale only, and the winner's new_balance reports it.
        QCOMPARE(after, shared - each);
        QVERIFY(after >= 0);
        QCOMPARE((a.status == 200 ? a : b).body["new_balance"].get<qint64>(), after);
    }

    // A payment answers with the group's due reminders. These are reminders whose start has passed
    // and that have not been told today and are not resolved. Reminders of the shopping group are
    // included only for its members. Ticked off at the till, they are not due again that day.
    void paymentAnswersDueReminders() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString owner = QStringLiteral("group/grp000000000016");
        // Due an hour ago, and never told.
        const QString due = createReminder(owner, QStringLiteral("Zelt zurückgeben"), now.addSecs(-3600));
        // Starts tomorrow, so it is not due yet.
        const QString later = createReminder(owner, QStringLiteral("Abreise melden"), now.addDays(1));
        const QString remindedToday =
            createReminder(owner, QStringLiteral("Schlüssel abgeben"), now.addDays(-2));
        const QString remindedBefore = createReminder(owner, QStringLiteral("Müll trennen"), now.addDays(-3));
        const QString resolved = createReminder(owner, QStringLiteral("Formular abgeben"), now.addDays(-3));
        const QString ofShoppingGroup =
            createReminder(QStringLiteral("shopping-group/") + kShoppingGroup1,
                           QStringLiteral("Pfandkästen zurückbringen"), now.addSecs(-60));
        for (const QString& id : {due, later, remindedToday, remindedBefore, resolved, ofShoppingGroup})
            QVERIFY(!id.isEmpty());
        const auto mark = [&](const QString& id, const QString& start, bool isResolved,
                              const Json& remindedAt) {
            return updateReminder(id, Json{{"description", "Erinnerung"},
                                           {"remind_start", start.toStdString()},
                                           {"is_resolved", isResolved},
                                           {"reminded_at", remindedAt}})
                .status;
        };
        // Marked as told now, so it is not due again today.
        QCOMPARE(mark(remindedToday, utcText(now.addDays(-2)), false, utcText(now).toStdString()), 200);
        // 30 hours back is always an earlier calendar day, whatever the time of day.
        QCOMPARE(mark(remindedBefore, utcText(now.addDays(-3)), false,
                      utcText(now.addSecs(-30 * 3600)).toStdString()),
                 200);
        // Resolved, so it is never listed, whatever its start.
        QCOMPARE(mark(resolved, utcText(now.addDays(-3)), true, nullptr), 200);

        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 1);
        const Reply r =
            pay(*m_cashier, QStringLiteral("ZYN1005781"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(r.status, 200);
        const QStringList ids = idsOf(r.body["reminder"]);
        QVERIFY(ids.contains(due));
        QVERIFY(ids.contains(remindedBefore));
        QVERIFY(!ids.contains(later));
        QVERIFY(!ids.contains(remindedToday));
        QVERIFY(!ids.contains(resolved));
        QVERIFY(!ids.contains(ofShoppingGroup));
        // Every reminder is still open. The answer uses the key isResolved and not is_resolved,
        // and the other keys are strings, with empty ones as "".
        for (const Json& reminder : r.body["reminder"]) {
            QCOMPARE(reminder["isResolved"], Json(false));
            QVERIFY(!reminder.contains("is_resolved"));
            for (const char* key :
                 {"id", "group", "shopping_group", "description", "remind_start", "reminded_at"})
                QVERIFY2(reminder[key].is_string(), key);
        }

        // A member of a shopping group is told its shopping group's reminders too; ticked off, they
        // are not due again today.
        const Reply member =
            pay(*m_cashier, QStringLiteral("ZYN3664411"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(member.status, 200);
        QVERIFY(idsOf(member.body["reminder"]).contains(ofShoppingGroup));
        // The cashier's PUT returns each reminder's own description, start and resolved flag and
        // only sets reminded_at to now.
        for (const Json& reminder : member.body["reminder"]) {
            // Ticked off at the till: the cashier may record the reminder, nothing else.
            const Reply ticked =
                send(*m_cashier, "PUT",
                     QStringLiteral("/api/fennaquist/group-reminders/") +
                         QString::fromStdString(reminder["id"].get<std::string>()),
                     Json{{"description", reminder["description"]},
                          {"remind_start", reminder["remind_start"]},
                          {"is_resolved", reminder["isResolved"]},
                          {"reminded_at", utcText(QDateTime::currentDateTimeUtc()).toStdString()}});
            QCOMPARE(ticked.status, 200);
        }
        // Every reminder was ticked off today, so the next sale on the same card gets an empty
        // list.
        const Reply again =
            pay(*m_cashier, QStringLiteral("ZYN3664411"), cart.text(), cart.expected(), startTss(*m_cashier));
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body["reminder"], Json::array());
    }

    // Creating trims the description, stores the start in UTC, and leaves reminded_at empty and
    // isResolved false. Updating with null keeps an earlier mark, resolved reminders leave the
    // list, and unknown owners and ids answer 404.
    void reminderRoutesKeepReminders() {
        const QString owner = QStringLiteral("group/grp000000000021");
        const QString list = QStringLiteral("/api/fennaquist/group-reminders/") + owner;
        // Midnight in Berlin, which the UTC start sent below must equal.
        const QDateTime start = QDateTime(QDate(2026, 7, 15), QTime(0, 0), QTimeZone("Europe/Berlin"));
        const Reply created =
            send(*m_admin, "POST", list,
                 Json{{"description", "  Zelt zurückgeben  "}, {"remind_start", "2026-07-14T22:00:00.000Z"}});
        QCOMPARE(created.status, 200);
        const QString id = QString::fromStdString(created.body["id"].get<std::string>());
        QCOMPARE(created.body["group"], Json("grp000000000021"));
        QCOMPARE(created.body["shopping_group"], Json(""));
        QCOMPARE(created.body["description"], Json("Zelt zurückgeben"));
        // The server writes times with a space between date and time, so the space becomes a T
        // before parsing. QDateTime equality compares the moments, not the time zones.
        QCOMPARE(QDateTime::fromString(QString::fromStdString(created.body["remind_start"].get<std::string>())
                                           .replace(QLatin1Char(' '), QLatin1Char('T')),
                                       Qt::ISODateWithMs),
                 start);
        QCOMPARE(created.body["reminded_at"], Json(""));
        QCOMPARE(created.body["isResolved"], Json(false));

        Reply listed = send(*m_admin, "GET", list);
        QCOMPARE(listed.status, 200);
        // This group has no other reminders, so the list is exactly the new one.
        QCOMPARE(idsOf(listed.body["data"]), QStringList{id});

        // Ticked off with a time, then updated with null (what a desk sends that knew of no mark: the
        // mark stays), then resolved: resolved ones are not listed.
        const Json base{{"description", "Zelt zurückgeben"},
                        {"remind_start", "2026-07-14 22:00:00.000Z"},
                        {"is_resolved", false}};
        Json update = base;
        update["reminded_at"] = "2026-07-15T09:30:00.000Z";
        Reply r = updateReminder(id, update);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["reminded_at"], Json("2026-07-15 09:30:00.000Z"));
        // A null reminded_at leaves the stored mark as it was.
        update["reminded_at"] = nullptr;
        QCOMPARE(updateReminder(id, update).body["reminded_at"], Json("2026-07-15 09:30:00.000Z"));
        update["is_resolved"] = true;
        r = updateReminder(id, update);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body["isResolved"], Json(true));
        listed = send(*m_admin, "GET", list);
        // A resolved reminder is left out of the list, which is now empty.
        QCOMPARE(listed.body["data"], Json::array());

        // A shopping group's reminders are its own.
        const QString sgList =
            QStringLiteral("/api/fennaquist/group-reminders/shopping-group/sgr000000000002");
        const Reply sg =
            send(*m_admin, "POST", sgList,
                 Json{{"description", "Sammelrechnung prüfen"}, {"remind_start", "2026-07-14T22:00:00Z"}});
        QCOMPARE(sg.status, 200);
        QCOMPARE(sg.body["shopping_group"], Json("sgr000000000002"));
        QCOMPARE(sg.body["group"], Json(""));
        QVERIFY(idsOf(send(*m_admin, "GET", sgList).body["data"])
                    .contains(QString::fromStdString(sg.body["id"].get<std::string>())));

        // A group that does not exist, a malformed shopping group id, and a group id under the
        // shopping-group path are all 404, for listing and for creating.
        for (const QString& missing :
             {QStringLiteral("group/grp999999999999"), QStringLiteral("shopping-group/nope"),
              QStringLiteral("shopping-group/grp000000000001")}) {
            QCOMPARE(
                send(*m_admin, "GET", QStringLiteral("/api/fennaquist/group-reminders/") + missing).status,
                404);
            QCOMPARE(send(*m_admin, "POST", QStringLiteral("/api/fennaquist/group-reminders/") + missing,
                          Json{{"description", "x"}, {"remind_start", "2026-07-14T22:00:00Z"}})
                         .status,
                     404);
        }
        // A body that is valid in every field, so the 404 for the unknown id cannot come from
        // validation.
        Json valid = base;
        valid["reminded_at"] = nullptr;
        QCOMPARE(updateReminder(QStringLiteral("aaaaaaaaaaaaaaa"), valid).status, 404);
    }

    // Each row names exactly the fields its refusal must list under data, no more and no fewer.
    void reminderValidation_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("fields");
        const QByteArray post = "POST";
        const QByteArray put = "PUT";
        QTest::newRow("create: empty")
            << post << QByteArray("{}") << QStringList{"description", "remind_start"};
        QTest::newRow("create: blank description")
            << post << QByteArray(R"({"description":"   ","remind_start":"2026-07-14T22:00:00Z"})")
            << QStringList{"description"};
        QTest::newRow("create: description a number")
            << post << QByteArray(R"({"description":5,"remind_start":"2026-07-14T22:00:00Z"})")
            << QStringList{"description"};
        QTest::newRow("create: line break")
            << post << QByteArray(R"({"description":"a\nb","remind_start":"2026-07-14T22:00:00Z"})")
            << QStringList{"description"};
        QTest::newRow("create: German date")
            << post << QByteArray(R"({"description":"x","remind_start":"15.07.2026"})")
            << QStringList{"remind_start"};
        QTest::newRow("create: null start")
            << post << QByteArray(R"({"description":"x","remind_start":null})")
            << QStringList{"remind_start"};
        // A create may not name its owner in the body; the owner comes from the path only.
        QTest::newRow("create: unknown key")
            << post
            << QByteArray(
                   R"({"description":"x","remind_start":"2026-07-14T22:00:00Z","group":"grp000000000002"})")
            << QStringList{"group"};
        const QByteArray start = R"("description":"x","remind_start":"2026-07-14T22:00:00Z")";
        QTest::newRow("update: no reminded_at")
            << put << QByteArray("{" + start + R"(,"is_resolved":false})") << QStringList{"reminded_at"};
        QTest::newRow("update: resolved as text")
            << put << QByteArray("{" + start + R"(,"is_resolved":"true","reminded_at":null})")
            << QStringList{"is_resolved"};
        QTest::newRow("update: reminded_at a number")
            << put << QByteArray("{" + start + R"(,"is_resolved":false,"reminded_at":5})")
            << QStringList{"reminded_at"};
        QTest::newRow("update: bad start")
            << put
            << QByteArray(
                   R"({"description":"x","remind_start":"morgen","is_resolved":false,"reminded_at":null})")
            << QStringList{"remind_start"};
        // Both missing keys are reported together, not just the first.
        QTest::newRow("update: only two keys")
            << put << QByteArray(R"({"description":"x","is_resolved":true})")
            << QStringList{"remind_start", "reminded_at"};
    }
    // Every row is a refused create or update. The group's list before and after must be
    // identical, so a refused request changes nothing.
    void reminderValidation() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, fields);
        const QString group = QStringLiteral("/api/fennaquist/group-reminders/group/grp000000000022");
        // Being static, the reminder is created on the first row and reused by every later row of
        // this slot.
        static QString existing;
        if (existing.isEmpty())
            existing =
                createReminder(QStringLiteral("group/grp000000000022"), QStringLiteral("Bleibt wie sie ist"),
                               QDateTime(QDate(2026, 7, 14), QTime(22, 0), QTimeZone::utc()));
        QVERIFY(!existing.isEmpty());
        const Json before = send(*m_admin, "GET", group).body;

        // POST rows create in the group; PUT rows update the existing reminder.
        const QString path =
            method == "POST" ? group : QStringLiteral("/api/fennaquist/group-reminders/") + existing;
        // Parsing throws on bad JSON, and every row's body is valid JSON.
        const Reply r = send(*m_admin, method, path, Json::parse(body.toStdString()));
        QCOMPARE(r.status, 400);
        for (const QString& field : fields)
            QVERIFY2(r.body["data"].contains(field.toStdString()), r.body.dump().c_str());
        // data holds exactly the listed fields.
        QCOMPARE(r.body["data"].size(), static_cast<size_t>(fields.size()));
        QVERIFY(!r.message().isEmpty());
        QCOMPARE(send(*m_admin, "GET", group).body, before);
    }

    // The shop's day is Berlin's: a payment at 23:59:59 local time on New Year's Eve is numbered in
    // the old year, one a second later in the new one.
    void invoiceYearTurnsAtBerlinMidnight() {
        // The guard gives the server its system clock back however the test ends.
        const auto restore = qScopeGuard([this] { pinServerClock(QDateTime()); });
        const Article water = article(QStringLiteral("100001"));
        const TestCart cart = TestCart().add(water, 1);
        // At UTC+1 in winter, 22:59:59 UTC is 23:59:59 in Berlin, which the next line confirms.
        const QDateTime lastSecond(QDate(2020, 12, 31), QTime(22, 59, 59), Qt::UTC); // 23:59:59 CET
        QCOMPARE(lastSecond.toTimeZone(QTimeZone("Europe/Berlin")).time(), QTime(23, 59, 59));
        // A refused payment gives an empty RecordModel, so the invoice-number checks below fail
        // instead of reading an answer that is not there.
        const auto payAt = [&](const QDateTime& at) {
            pinServerClock(at);
            const Reply r = pay(*m_cashier, QStringLiteral("ZYN1720885"), cart.text(), cart.expected(),
                                startTss(*m_cashier));
            if (r.status != 200)
                return RecordModel();
            return fqtest::waitFor(
                m_admin->pb()
                    .collection(QStringLiteral("purchases"))
                    .getOne(QString::fromStdString(r.body["purchase_id"].get<std::string>())));
        };
        const RecordModel oldYear = payAt(lastSecond);
        // The first invoice of that year gets sequence 000001, and the purchase is created at the
        // pinned time.
        QCOMPARE(oldYear.getStringValue(QStringLiteral("invoice_number")), QStringLiteral("RE-2020-000001"));
        QCOMPARE(oldYear.getStringValue(QStringLiteral("created")),
                 QStringLiteral("2020-12-31 22:59:59.000Z"));
        // One second later the UTC date is still the old one, but in Berlin it is the new year,
        // and the invoice is numbered for the new year.
        const RecordModel newYear = payAt(lastSecond.addSecs(1));
        QCOMPARE(newYear.getStringValue(QStringLiteral("invoice_number")), QStringLiteral("RE-2021-000001"));
        QCOMPARE(newYear.getStringValue(QStringLiteral("created")),
                 QStringLiteral("2020-12-31 23:00:00.000Z"));
    }

    // A reminder is due from its start, and one already given is due again from the next local day:
    // at 23:59:59 Berlin time neither is told, at 00:00:00 both are.
    void reminderDueDatesAtFixedTimes() {
        // Pins the clock to the last second before a Berlin midnight and to the midnight itself. A
        // reminder starting at midnight and one told the evening before are both silent before
        // midnight and both due at midnight.
        const auto restore = qScopeGuard([this] { pinServerClock(QDateTime()); });
        // At UTC+2 in summer, 22:00 UTC is local midnight.
        const QDateTime midnight(QDate(2026, 6, 30), QTime(22, 0), Qt::UTC); // 1 July 00:00 CEST
        const QString owner = QStringLiteral("group/grp000000000004");
        // The reminders are created with the server's clock three days before that midnight.
        pinServerClock(midnight.addDays(-3));
        const QString starting = createReminder(owner, QStringLiteral("Zelt abbauen"), midnight);
        const QString given = createReminder(owner, QStringLiteral("Holz holen"), midnight.addDays(-2));
        QVERIFY(!starting.isEmpty() && !given.isEmpty());
        // Told at 22:00 Berlin time on 30 June.
        QCOMPARE(updateReminder(given, Json{{"description", "Holz holen"},
                                            {"remind_start", utcText(midnight.addDays(-2)).toStdString()},
                                            {"is_resolved", false},
                                            {"reminded_at", utcText(midnight.addSecs(-7200)).toStdString()}})
                     .status,
                 200);
        // Each payment at a pinned time uses a new transaction. The group must have no other due
        // reminders, because the first check expects an empty list.
        const TestCart cart = TestCart().add(article(QStringLiteral("100001")), 1);
        const auto dueAt = [&](const QDateTime& at) {
            pinServerClock(at);
            const Reply r = pay(*m_cashier, QStringLiteral("ZYN0464621"), cart.text(), cart.expected(),
                                startTss(*m_cashier));
            // A refused payment yields a list holding "failed", so neither comparison below can
            // pass by accident.
            return r.status == 200 ? idsOf(r.body["reminder"]) : QStringList{QStringLiteral("failed")};
        };
        // At 23:59:59 local time the starting reminder has not begun and the given one was already
        // told that day.
        QCOMPARE(dueAt(midnight.addSecs(-1)), QStringList());
        const QStringList due = dueAt(midnight);
        QVERIFY(due.contains(starting));
        QVERIFY(due.contains(given));
    }

    // A login token lasts seven days to the second, measured on the server's clock. (The time lies
    // ahead: the client library itself drops tokens that ran out by the test machine's clock.)
    void expiredTokenIsRefused() {
        // The clock is pinned far ahead, at a time the test machine has not reached, for the
        // reason in the comment above. Signing in issues the cashier's token at that pinned time.
        const auto restore = qScopeGuard([this] { pinServerClock(QDateTime()); });
        const QDateTime issued(QDate(2030, 3, 1), QTime(9, 0), Qt::UTC);
        pinServerClock(issued);
        const std::unique_ptr<Client> cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
        const QString refresh = QStringLiteral("/api/collections/users/auth-refresh");
        // 7 * 24 * 3600 - 1 = 604799 seconds: one second before the token runs out, the refresh is
        // still accepted.
        pinServerClock(issued.addSecs(7 * 24 * 3600 - 1));
        QCOMPARE(send(*cashier, "POST", refresh).status, 200);
        // At exactly 604800 seconds the same token is refused.
        pinServerClock(issued.addSecs(7 * 24 * 3600));
        QCOMPARE(send(*cashier, "POST", refresh).status, 401);
    }

    // A server started with QT_QPA_PLATFORM and DISPLAY set empty, and without test hooks, must
    // still render the invoice PDF.
    void serverRendersInvoicesWithoutDisplay() {
        // No platform chosen (as on a headless server): the server picks the one without a display.
        fqtest::TestBackend headless(fqtest::TestBackend::Options{
            true, {}, {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY=")}});
        QVERIFY2(headless.start(), qPrintable(headless.errorString()));
        const std::unique_ptr<Client> cashier = fqtest::signedIn(headless.url(), fqtest::kDemoCashier);
        const std::unique_ptr<Client> admin = fqtest::signedIn(headless.url(), fqtest::kDemoAdmin);
        // The article is read from the shared server through m_admin; the headless server is
        // started on the same demo data.
        const Article water = article(QStringLiteral("100001")); // same demo data on both servers
        const TestCart cart = TestCart().add(water, 1);
        // Sent with an empty tss_id, so the headless server opens its own transaction.
        const Reply r =
            fqtest::waitFor(fqtest::callRoute(&cashier->pb(), payPath(QStringLiteral("ZYN8597777")), "POST",
                                              Json{{"cart", cart.text().toStdString()},
                                                   {"expectedGrossTotal", cart.expected().toStdString()},
                                                   {"tss_id", ""}}));
        QCOMPARE(r.status, 200);
        const RecordModel purchase =
            fqtest::waitFor(admin->pb()
                                .collection(QStringLiteral("purchases"))
                                .getOne(QString::fromStdString(r.body["purchase_id"].get<std::string>())));
        // The rendered PDF must be readable and contain the total's label.
        QVERIFY(invoiceText(*cashier, purchase).contains(QStringLiteral("Gesamtbetrag")));
    }
};

// Runs the private slots in the order they are declared, each _data slot feeding its test once per
// row.
QTEST_MAIN(TestTillRoutes)
#include "tst_till_routes.moc"
