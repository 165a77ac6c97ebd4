// The running fennaquist-backend, spoken to through the client library (and, for input no client
// would send, through plain HTTP): login, record queries, paging, access per role, files, realtime
// with a reconnect, hostile input and the user commands.

#include "pocketbase/client_exception.h"
#include "pocketbase/file_service.h"
#include "pocketbase/filter.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/realtime_service.h"
#include "pocketbase/record_service.h"
#include "shopping_groups/route_client.h"
#include "support/raw_connection.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

using pocketbase::ClientException;
using pocketbase::Json;
using pocketbase::PocketBase;
using pocketbase::RecordModel;

namespace {

// Status, body and Content-Type of one reply read by raw(). The status stays 0 when the reply
// carried no HTTP status code, which is what QVariant::toInt gives for the absent attribute.
struct RawReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

using Client = fqtest::RouteClient;

} // namespace

// QtTest runs the private slots in the order they are declared. They all share one backend and
// three signed-in clients, so records made in one slot remain for the next:
// pagingAcross2500Records leaves 2500 stock movements and userCommandsAndLoginBrake leaves a
// second cashier. shutsDownOnSigterm stops the shared backend, so it has to remain the last slot.
// Slots that need other server settings start a backend of their own.
class TestBackendServer : public QObject {
    Q_OBJECT

private:
    // Started with --test-hooks so that the /api/fennaquist/test routes exist. createRecords,
    // updateRecord and the file and realtime slots use those routes, and testHooksNeedTheFlag
    // shows a backend started without the flag answering 404 there.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
    // Used by raw() and by the slots that talk to a backend of their own. Every reply taken from
    // it is handed back with deleteLater.
    QNetworkAccessManager m_nam;
    // Signed in by initTestCase as the demo admin, service and cashier users, and null before
    // that. The slots reuse these clients and their tokens, so the realtime slots unsubscribe
    // again before the clients move on.
    std::unique_ptr<Client> m_admin;
    std::unique_ptr<Client> m_service;
    std::unique_ptr<Client> m_cashier;

    // Sends a request the client library would not form: any method, any body (also on GET), the
    // JSON Content-Type and, when given, the token as the bare Authorization value with no scheme
    // in front. It blocks until the reply finishes and then copies out status, body and
    // Content-Type. The path is appended to the server URL as text, so its query must already be
    // percent-encoded where needed.
    RawReply raw(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray(),
                 const QString& token = QString()) {
        QNetworkRequest request(QUrl(m_server.url() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", token.toLatin1());
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        // Connecting after sendCustomRequest still catches finished, because QNetworkReply reports
        // it from the event loop that exec() starts. The nested loop also keeps other queued
        // events running while it waits.
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        RawReply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // The reply is deleted only once control is back in an event loop, after its body and
        // headers have been copied.
        reply->deleteLater();
        return out;
    }

    // Test hook: records created by an admin through the server, broadcasts included.
    Json createRecords(const QString& collection, const Json& records) {
        // The hook answers with an object whose "items" array holds the stored records, and that
        // array is what createRecords returns. A failing call leaves waitFor as a ClientException,
        // as statusOf relies on.
        const Json out = fqtest::waitFor(
            m_admin->pb().send(QStringLiteral("/api/fennaquist/test/records/") + collection,
                               pocketbase::SendOptions{"POST", Json{{"records", records}}, {}}));
        return out["items"];
    }

    // PATCHes one record through the same admin hook; the realtime slots rely on such changes
    // reaching subscribers. The hook's answer is returned as it came.
    Json updateRecord(const QString& collection, const QString& id, const Json& changes) {
        return fqtest::waitFor(
            m_admin->pb().send(QStringLiteral("/api/fennaquist/test/records/%1/%2").arg(collection, id),
                               pocketbase::SendOptions{"PATCH", changes, {}}));
    }

    // Builds the complete HTTP/1.1 request text for a RawConnection. Content-Length is the body's
    // byte count, so a 60-byte JSON body yields "Content-Length: 60", and nothing follows the
    // body.
    static QByteArray rawPost(const QByteArray& path, const QByteArray& body) {
        return "POST " + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // "?key=value&..." with every value percent-encoded.
    static QString queryText(std::initializer_list<std::pair<const char*, QString>> params) {
        // Only the values are encoded; keys go in as written and must be plain.
        // QUrl::toPercentEncoding keeps only letters, digits and "-._~", so
        // {{"perPage","3"},{"fields"," id , name"}} becomes
        // "?perPage=3&fields=%20id%20%2C%20name". An empty list gives a bare "?".
        QStringList parts;
        for (const auto& [key, value] : params)
            parts.append(QString::fromUtf8(key) + QLatin1Char('=') +
                         QString::fromLatin1(QUrl::toPercentEncoding(value)));
        return QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }

    // Record list path of a collection followed by the query. The collection name goes in without
    // encoding.
    static QString recordsQuery(const QString& collection,
                                std::initializer_list<std::pair<const char*, QString>> params) {
        return QStringLiteral("/api/collections/%1/records").arg(collection) + queryText(params);
    }

    // Returns the keys in the order the Json object iterates them. The slots compare these against
    // fixed lists, so they also check the order the server writes keys in, for instance "quantity"
    // before "expand" on a narrowed link.
    static QStringList keysOf(const Json& object) {
        QStringList keys;
        for (auto it = object.begin(); it != object.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        return keys;
    }

    // Port of a server URL, for RawConnection, which is built from a port and not from a URL.
    static quint16 portOf(const QString& url) { return static_cast<quint16>(QUrl(url).port()); }

    // Reduces a record task to a status: 200 for any success, whatever status the server sent, and
    // otherwise the status carried by the ClientException. Exceptions of other types pass through
    // to the test.
    int statusOf(QCoro::Task<RecordModel>&& task) {
        try {
            fqtest::waitFor(std::move(task));
            return 200;
        } catch (const ClientException& e) {
            return e.statusCode();
        }
    }

private Q_SLOTS:
    // A failed start ends the whole test case with the backend's error text. The URL check makes
    // sure the backend listens on loopback over plain HTTP, which portOf and the raw connections
    // rely on.
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY(m_server.url().startsWith(QLatin1String("http://127.0.0.1:")));
        m_admin = fqtest::signedIn(m_server.url(), fqtest::kDemoAdmin);
        m_service = fqtest::signedIn(m_server.url(), fqtest::kDemoService);
        m_cashier = fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
    }

    void loginAndRefresh() {
        // A fresh client, so the tokens of the shared clients are left as they are.
        Client client(m_server.url());
        auto& users = client.pb().collection(QStringLiteral("users"));
        const pocketbase::RecordAuth auth = fqtest::waitFor(users.authWithPassword(
            QString::fromUtf8(fqtest::kDemoService.email), QString::fromUtf8(fqtest::kDemoService.password)));
        // Exactly two dots means three dot-separated parts: header, payload and signature, the
        // same layout expiredTokenIsRefused builds by hand.
        QCOMPARE(auth.token.count(QLatin1Char('.')), 2);
        QVERIFY(client.store().isValid());
        QCOMPARE(auth.record.getStringValue(QStringLiteral("role")), QStringLiteral("service"));
        QCOMPARE(auth.record.getStringValue(QStringLiteral("email")),
                 QString::fromUtf8(fqtest::kDemoService.email));
        QCOMPARE(auth.record.collectionName(), QStringLiteral("users"));
        // The auth record must not carry these columns of the user row.
        QVERIFY(!auth.record.has(QStringLiteral("password_hash")));
        QVERIFY(!auth.record.has(QStringLiteral("token_key")));

        // authRefresh sends the stored token and must come back with the same user, with the store
        // still valid.
        const pocketbase::RecordAuth refreshed = fqtest::waitFor(users.authRefresh());
        QCOMPARE(refreshed.record.id(), auth.record.id());
        QVERIFY(client.store().isValid());

        // A wrong password gives 400 with a general message, the same for this case as the one
        // compared here.
        try {
            fqtest::waitFor(users.authWithPassword(QString::fromUtf8(fqtest::kDemoService.email),
                                                   QStringLiteral("falsch-falsch")));
            QFAIL("a wrong password was accepted");
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), 400);
            QCOMPARE(e.message(), QStringLiteral("Failed to authenticate."));
        }
        // Sent through raw() with an empty identity and no password at all. Both fields are
        // reported under "data" with the code validation_required.
        const RawReply blank =
            raw("POST", QStringLiteral("/api/collections/users/auth-with-password"), R"({"identity":""})");
        QCOMPARE(blank.status, 400);
        QVERIFY(blank.json()["data"]["identity"]["code"] == Json("validation_required"));
        QVERIFY(blank.json()["data"]["password"]["code"] == Json("validation_required"));

        // A client that never logged in has no token to refresh, and the server answers 401.
        Client guest(m_server.url());
        try {
            fqtest::waitFor(guest.pb().collection(QStringLiteral("users")).authRefresh());
            QFAIL("a refresh without login was accepted");
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), 401);
        }
    }

    void recordQueries() {
        auto& products = m_service->pb().collection(QStringLiteral("products"));
        pocketbase::ListOptions options;
        // "-" sorts descending and "+" ascending, so prices fall and equal prices go by name. The
        // loop below checks only the price order.
        options.filter = QStringLiteral("is_active = true && special_type != 'deposit'");
        options.sort = QStringLiteral("-price_gross_cents,+name");
        const pocketbase::ResultList page = fqtest::waitFor(products.getList(1, 5, options));
        QCOMPARE(page.items.size(), 5);
        QCOMPARE(page.perPage, 5);
        QVERIFY(page.totalItems > 50);
        // This is ceiling division: 53 items at 5 per page give (53 + 4) / 5 = 11 pages.
        QCOMPARE(page.totalPages, (page.totalItems + 4) / 5);
        for (qsizetype i = 1; i < page.items.size(); ++i)
            QVERIFY(page.items[i - 1].getIntValue(QStringLiteral("price_gross_cents")) >=
                    page.items[i].getIntValue(QStringLiteral("price_gross_cents")));

        // The top-up product, found the way the till looks up codes.
        const RecordModel topup = fqtest::waitFor(
            products.getFirstListItem(QStringLiteral("ean = '2499990' && is_active = true"),
                                      QStringLiteral("product_deposits_via_product.deposit")));
        // The second argument is the expand list, as with getOne below. The lookup by EAN has to
        // land on the price-coded article.
        QCOMPARE(topup.getStringValue(QStringLiteral("special_type")), QStringLiteral("price_coded"));
        // When nothing matches, getFirstListItem ends in a 404, so a code without a product
        // surfaces as an exception and not as an empty record.
        try {
            fqtest::waitFor(products.getFirstListItem(QStringLiteral("ean = '1' && is_active = true")));
            QFAIL("an empty page gave a record");
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), 404);
        }

        // A product with deposit links: the back-relation and its nested relation come expanded.
        auto& links = m_service->pb().collection(QStringLiteral("product_deposits"));
        // Expanding "product" puts the linked record under expand.product, whose id must equal the
        // plain relation value.
        const RecordModel link = fqtest::waitFor(
            links.getFirstListItem(QStringLiteral("quantity > 0"), QStringLiteral("product")));
        const QString productId = link.getStringValue(QStringLiteral("product"));
        QCOMPARE(link.getStringValue(QStringLiteral("expand.product.id")), productId);
        // A back-relation is named "<collection>_via_<field>" and can be expanded one step
        // further, here to each link's deposit product.
        const RecordModel withDeposits = fqtest::waitFor(
            products.getOne(productId, QStringLiteral("product_deposits_via_product.deposit")));
        const QList<RecordModel> deposits =
            withDeposits.getListValue<RecordModel>(QStringLiteral("expand.product_deposits_via_product"));
        QVERIFY(!deposits.isEmpty());
        for (const RecordModel& d : deposits) {
            QCOMPARE(d.getStringValue(QStringLiteral("product")), productId);
            QCOMPARE(d.getStringValue(QStringLiteral("expand.deposit.special_type")),
                     QStringLiteral("deposit"));
        }

        // getFullList reads every page. The name order is checked with QString comparison, which
        // compares UTF-16 code units.
        pocketbase::ListOptions depositItems;
        depositItems.filter = QStringLiteral("special_type = 'deposit'");
        depositItems.sort = QStringLiteral("+name");
        const QList<RecordModel> all = fqtest::waitFor(products.getFullList(depositItems));
        QVERIFY(all.size() >= 2);
        for (qsizetype i = 1; i < all.size(); ++i)
            QVERIFY(all[i - 1].getStringValue(QStringLiteral("name")) <=
                    all[i].getStringValue(QStringLiteral("name")));

        // A scanned card code goes in as a bound filter value and comes back with its group.
        auto& cards = m_cashier->pb().collection(QStringLiteral("payment_cards"));
        // Any active card; its code is read back below through a bound filter.
        const RecordModel anyCard =
            fqtest::waitFor(cards.getFirstListItem(QStringLiteral("is_active = true")));
        const QString code = anyCard.getStringValue(QStringLiteral("code"));
        // pocketbase::filter binds the value to {:code}. The next check shows that a quote inside
        // the value stays part of the value.
        const RecordModel card = fqtest::waitFor(cards.getFirstListItem(
            pocketbase::filter(QStringLiteral("code = {:code}"), {{QStringLiteral("code"), code}}),
            QStringLiteral("associated_group")));
        QCOMPARE(card.id(), anyCard.id());
        QVERIFY(!card.getStringValue(QStringLiteral("expand.associated_group.name")).isEmpty());
        // Pasted into the filter text, this value would close the quote and add "|| code != ''",
        // matching every other card. Bound, it is one string that no card has, so the lookup
        // answers 404.
        QCOMPARE(statusOf(cards.getFirstListItem(pocketbase::filter(
                     QStringLiteral("code = {:code}"),
                     {{QStringLiteral("code"), code + QStringLiteral("' || code != '")}}))),
                 404);

        QCOMPARE(statusOf(products.getOne(QStringLiteral("doesnotexist123"))), 404);
        // A filter written with "==" is refused with 400. The query is percent-encoded by hand
        // because raw() takes it as written.
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/products/records?filter=name%20%3D%3D%20'x'"),
                     QByteArray(), m_service->store().token())
                     .status,
                 400);
        // An unknown sort field or expand name gives 400 with a general message that names no
        // field, while an unknown collection gives 404.
        const RawReply badSort = raw("GET", QStringLiteral("/api/collections/products/records?sort=nosuch"),
                                     QByteArray(), m_service->store().token());
        QCOMPARE(badSort.status, 400);
        QVERIFY(badSort.json()["message"] == Json("Something went wrong while processing your request."));
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/products/records?expand=nosuch"), QByteArray(),
                     m_service->store().token())
                     .status,
                 400);
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/nosuch/records"), QByteArray(),
                     m_service->store().token())
                     .status,
                 404);
    }

    void fieldsNarrowAnswers() {
        const QString token = m_service->store().token();
        // The fields list is trimmed around its commas, and an unknown name such as "nosuch" is
        // dropped without an error. Each item keeps only id and name, while the paging keys around
        // the items are left alone.
        const RawReply listed =
            raw("GET",
                recordsQuery(QStringLiteral("products"),
                             {{"perPage", "3"}, {"sort", "name"}, {"fields", " id , name,nosuch"}}),
                QByteArray(), token);
        QCOMPARE(listed.status, 200);
        const Json list = listed.json();
        QVERIFY(list["items"].size() == 3u);
        for (const Json& item : list["items"])
            QCOMPARE(keysOf(item), (QStringList{"id", "name"}));
        QCOMPARE(keysOf(list), (QStringList{"items", "page", "perPage", "totalItems", "totalPages"}));

        // Excerpts of the same records, cut to three characters.
        const Json full =
            raw("GET", recordsQuery(QStringLiteral("products"), {{"perPage", "3"}, {"sort", "name"}}),
                QByteArray(), token)
                .json();
        // excerpt(3,true) keeps three characters and adds "..." only when the text was longer, so
        // "Apfelsaft" becomes "Apf..." while "Ei" stays "Ei". Both requests sort by name, so item
        // i of each is the same record.
        const Json cut =
            raw("GET",
                recordsQuery(QStringLiteral("products"),
                             {{"perPage", "3"}, {"sort", "name"}, {"fields", "name:excerpt(3,true)"}}),
                QByteArray(), token)
                .json();
        QVERIFY(cut["items"].size() == 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const QString name = QString::fromStdString(full["items"][i]["name"].get<std::string>());
            QCOMPARE(QString::fromStdString(cut["items"][i]["name"].get<std::string>()),
                     name.size() > 3 ? name.left(3) + QStringLiteral("...") : name);
        }

        // fields applies after expand: every key of the product, of its links only the quantity and
        // of their deposit only the name.
        const Json link = raw("GET", recordsQuery(QStringLiteral("product_deposits"), {{"perPage", "1"}}),
                              QByteArray(), token)
                              .json()["items"][0];
        // The product of an existing link has at least one link, so the expansion below cannot be
        // empty.
        const QString productId = QString::fromStdString(link["product"].get<std::string>());
        // "*" keeps every top-level key of the product. A dotted path keeps only the named key at
        // that depth, plus the "expand" keys that lead to it.
        const RawReply viewed =
            raw("GET",
                QStringLiteral("/api/collections/products/records/") + productId +
                    queryText({{"expand", "product_deposits_via_product.deposit"},
                               {"fields", "*,expand.product_deposits_via_product.quantity,"
                                          "expand.product_deposits_via_product.expand.deposit.name"}}),
                QByteArray(), token);
        QCOMPARE(viewed.status, 200);
        const Json product = viewed.json();
        QCOMPARE(QString::fromStdString(product["id"].get<std::string>()), productId);
        QVERIFY(product.contains("price_gross_cents"));
        QVERIFY(product.contains("collectionName"));
        const Json& links = product["expand"]["product_deposits_via_product"];
        QVERIFY(links.is_array() && !links.empty());
        for (const Json& l : links) {
            QCOMPARE(keysOf(l), (QStringList{"quantity", "expand"}));
            QCOMPARE(keysOf(l["expand"]["deposit"]), QStringList{"name"});
        }

        // A non-number inside excerpt() is refused with the same general 400 message as an unknown
        // sort.
        const RawReply bad =
            raw("GET", recordsQuery(QStringLiteral("products"), {{"fields", "name:excerpt(zehn)"}}),
                QByteArray(), token);
        QCOMPARE(bad.status, 400);
        QVERIFY(bad.json()["message"] == Json("Something went wrong while processing your request."));

        // The login answers: fields narrows the whole body, the token included.
        const QByteArray credentials = QByteArray::fromStdString(Json{
            {"identity", fqtest::kDemoService.email},
            {"password", fqtest::kDemoService.password}}.dump());
        // "record.id" and "record.role" reach into the nested record. keysOf shows "record" ahead
        // of "token" in the answer.
        const RawReply login = raw("POST",
                                   QStringLiteral("/api/collections/users/auth-with-password") +
                                       queryText({{"fields", "token,record.id,record.role"}}),
                                   credentials);
        QCOMPARE(login.status, 200);
        QCOMPARE(keysOf(login.json()), (QStringList{"record", "token"}));
        QCOMPARE(keysOf(login.json()["record"]), (QStringList{"id", "role"}));
        QVERIFY(!login.json()["token"].get<std::string>().empty());
        // With only record.email asked for, the token is dropped too, so the body is exactly that
        // one nested field.
        const RawReply refreshed = raw("POST",
                                       QStringLiteral("/api/collections/users/auth-refresh") +
                                           queryText({{"fields", "record.email"}}),
                                       QByteArray(), token);
        QCOMPARE(refreshed.status, 200);
        QVERIFY(refreshed.json() == (Json{{"record", {{"email", fqtest::kDemoService.email}}}}));
    }

    void multiValuedPathsInFilters() {
        const QString token = m_service->store().token();
        // Reads one page of at most 1000 ids matching the filter and returns them as a set, so the
        // order of the answer does not matter. The set holds the whole result only while fewer
        // than 1000 records match.
        const auto ids = [&](const QString& collection, const QString& filter) {
            const RawReply reply = raw(
                "GET", recordsQuery(collection, {{"perPage", "1000"}, {"filter", filter}, {"fields", "id"}}),
                QByteArray(), token);
            QSet<QString> out;
            const Json body = reply.json();
            for (const Json& item : body["items"])
                out.insert(QString::fromStdString(item["id"].get<std::string>()));
            return out;
        };
        // Raw items of a collection, narrowed to the given fields, from which the expected sets
        // are built on the client side.
        const auto all = [&](const QString& collection, const QString& fields) {
            return raw("GET", recordsQuery(collection, {{"perPage", "1000"}, {"fields", fields}}),
                       QByteArray(), token)
                .json()["items"];
        };

        // Products without deposit links match "= null" on their links, the others "!= ''".
        QSet<QString> products;
        for (const Json& p : all(QStringLiteral("products"), QStringLiteral("id")))
            products.insert(QString::fromStdString(p["id"].get<std::string>()));
        QSet<QString> linked;
        for (const Json& l : all(QStringLiteral("product_deposits"), QStringLiteral("product")))
            linked.insert(QString::fromStdString(l["product"].get<std::string>()));
        QVERIFY(!linked.isEmpty());
        // Works on a copy so that products stays intact, since subtract changes the set it is
        // called on.
        const QSet<QString> unlinked = QSet<QString>(products).subtract(linked);
        QVERIFY(!unlinked.isEmpty());
        // On a back-relation, "= null" and "deposit = ''" match products with no link at all, and
        // "!= ''" matches those with at least one. "?=" matches products where any linked deposit
        // is of type deposit; its result equalling linked means every link here leads to a deposit
        // article.
        QCOMPARE(ids(QStringLiteral("products"), QStringLiteral("product_deposits_via_product.id = null")),
                 unlinked);
        QCOMPARE(ids(QStringLiteral("products"), QStringLiteral("product_deposits_via_product.deposit = ''")),
                 unlinked);
        QCOMPARE(ids(QStringLiteral("products"), QStringLiteral("product_deposits_via_product.id != ''")),
                 linked);
        QCOMPARE(ids(QStringLiteral("products"),
                     QStringLiteral("product_deposits_via_product.deposit.special_type ?= 'deposit'")),
                 linked);

        // :each over the groups' addresses: all of them, any of them, none at all.
        QSet<QString> withAddresses;
        QSet<QString> withoutAddresses;
        QSet<QString> anyKasse;
        // A missing "emails" value, or one that is not an array, counts as no addresses.
        for (const Json& g : all(QStringLiteral("groups"), QStringLiteral("id,emails"))) {
            const QString id = QString::fromStdString(g["id"].get<std::string>());
            const Json emails = g["emails"].is_array() ? g["emails"] : Json::array();
            (emails.empty() ? withoutAddresses : withAddresses).insert(id);
            for (const Json& e : emails) {
                // The check ignores case, so an address with "Kasse" in it counts too.
                if (QString::fromStdString(e.get<std::string>())
                        .contains(QStringLiteral("kasse"), Qt::CaseInsensitive))
                    anyKasse.insert(id);
            }
        }
        // Each set must be non-empty; otherwise an operator that matched nothing would still pass.
        QVERIFY(!withAddresses.isEmpty() && !withoutAddresses.isEmpty() && !anyKasse.isEmpty());
        // ":each ~ '@'" needs every address to contain "@" and does not match an empty list, so it
        // yields exactly the groups with addresses. ":each = null" yields the groups without any,
        // and "?~" the groups where at least one address contains "kasse".
        QCOMPARE(ids(QStringLiteral("groups"), QStringLiteral("emails:each ~ '@'")), withAddresses);
        QCOMPARE(ids(QStringLiteral("groups"), QStringLiteral("emails:each = null")), withoutAddresses);
        QCOMPARE(ids(QStringLiteral("groups"), QStringLiteral("emails:each ?~ 'kasse'")), anyKasse);
        // ":each" on a plain text field is refused with the general 400 message.
        const RawReply onText =
            raw("GET", recordsQuery(QStringLiteral("groups"), {{"filter", "name:each ~ 'a'"}}), QByteArray(),
                token);
        QCOMPARE(onText.status, 400);
        QVERIFY(onText.json()["message"] == Json("Something went wrong while processing your request."));
    }

    void pagingAcross2500Records() {
        // Any product of type none serves as the target of the movements.
        const RecordModel product =
            fqtest::waitFor(m_admin->pb()
                                .collection(QStringLiteral("products"))
                                .getFirstListItem(QStringLiteral("special_type = 'none'")));
        // Builds 2500 movements whose quantity is their index, 0 to 2499, and whose note "paging"
        // sets them apart from other movements. All of them go to the server in one hook call.
        Json batch = Json::array();
        for (int i = 0; i < 2500; ++i)
            batch.push_back(Json{{"product", product.id().toStdString()},
                                 {"quantity", i},
                                 {"type", "receipt"},
                                 {"note", "paging"}});
        QCOMPARE(createRecords(QStringLiteral("stock_movements"), batch).size(), 2500u);

        auto& movements = m_service->pb().collection(QStringLiteral("stock_movements"));
        pocketbase::ListOptions options;
        options.filter = QStringLiteral("note = 'paging'");
        options.sort = QStringLiteral("created");
        // getFullList pages until all 2500 are read. Sorting by created and checking quantity
        // against the index shows that records sharing a creation time come out in insertion
        // order, and that no page repeats or skips one.
        const QList<RecordModel> all = fqtest::waitFor(movements.getFullList(options));
        QCOMPARE(all.size(), 2500);
        QSet<QString> ids;
        for (qsizetype i = 0; i < all.size(); ++i) {
            ids.insert(all[i].id());
            QCOMPARE(all[i].getIntValue(QStringLiteral("quantity")), i); // created order, ties by insertion
        }
        QCOMPARE(ids.size(), 2500);

        // Page 3 at 1000 per page holds records 2001 to 2500, which is 500 items, and 2500 / 1000
        // rounded up gives 3 pages.
        const pocketbase::ResultList last = fqtest::waitFor(movements.getList(3, 1000, options));
        QCOMPARE(last.items.size(), 500);
        QCOMPARE(last.totalItems, 2500);
        QCOMPARE(last.totalPages, 3);
        // A page past the end is an empty page and not an error, and it echoes the page number
        // that was asked for.
        const pocketbase::ResultList beyond = fqtest::waitFor(movements.getList(4, 1000, options));
        QCOMPARE(beyond.items.size(), 0);
        QCOMPARE(beyond.page, 4);

        // perPage 5000 is cut to 1000. skipTotal=1 leaves out the count, which the answer shows as
        // -1 in both totals.
        const RawReply clamped = raw(
            "GET",
            QStringLiteral(
                "/api/collections/stock_movements/records?perPage=5000&skipTotal=1&filter=note%3D'paging'"),
            QByteArray(), m_service->store().token());
        QCOMPARE(clamped.status, 200);
        QVERIFY(clamped.json()["perPage"] == Json(1000));
        QVERIFY(clamped.json()["items"].size() == 1000u);
        QVERIFY(clamped.json()["totalItems"] == Json(-1));
        QVERIFY(clamped.json()["totalPages"] == Json(-1));
        // A page or skipTotal that is not a number is refused with 400 instead of falling back to
        // a default.
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/stock_movements/records?page=x"), QByteArray(),
                     m_service->store().token())
                     .status,
                 400);
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/stock_movements/records?skipTotal=maybe"),
                     QByteArray(), m_service->store().token())
                     .status,
                 400);
    }

    void accessPerRole_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("collection");
        QTest::addColumn<int>("expected"); // -1: some records, 0: none, n: exactly n, 403: refused
        // For catalogue collections a cashier sees records, and a guest gets an empty list instead
        // of a refusal.
        for (const char* c : {"products", "product_deposits", "groups", "payment_cards"}) {
            QTest::addRow("cashier %s", c) << "cashier" << c << -1;
            QTest::addRow("guest %s", c) << "guest" << c << 0;
        }
        // Staff collections come back empty for a cashier, while service and admin see records
        // there.
        for (const char* c : {"account_transactions", "stock_movements", "shopping_groups"}) {
            QTest::addRow("cashier %s", c) << "cashier" << c << 0;
            QTest::addRow("service %s", c) << "service" << c << -1;
            QTest::addRow("admin %s", c) << "admin" << c << -1;
        }
        // Each role sees exactly one user, its own, which accessPerRole checks by id.
        for (const char* role : {"cashier", "service", "admin"})
            QTest::addRow("%s users", role) << role << "users" << 1;
        // These four collections refuse even the admin, with 403 and the superuser message.
        for (const char* c : {"parked_carts", "group_reminders", "tss_transactions", "mail_outbox"})
            QTest::addRow("admin %s", c) << "admin" << c << 403;
    }

    void accessPerRole() {
        QFETCH(QString, role);
        QFETCH(QString, collection);
        QFETCH(int, expected);
        Client guest(m_server.url());
        // Any other role name, here "guest", falls through to a client without a login.
        Client* client = role == QLatin1String("cashier")   ? m_cashier.get()
                         : role == QLatin1String("service") ? m_service.get()
                         : role == QLatin1String("admin")   ? m_admin.get()
                                                            : &guest;
        try {
            const pocketbase::ResultList list =
                fqtest::waitFor(client->pb().collection(collection).getList(1, 5));
            // -1 means at least one item; every other expected value is compared as an exact
            // count.
            if (expected == -1)
                QVERIFY(!list.items.isEmpty());
            else
                QCOMPARE(list.items.size(), expected);
            if (collection == QLatin1String("users"))
                QCOMPARE(list.items.first().id(), client->store().record()->id());
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), expected);
            QCOMPARE(e.message(), QStringLiteral("Only superusers can perform this action."));
        }
    }

    void viewRespectsAccess() {
        const QString adminId = m_admin->store().record()->id();
        // The cashier sees only its own user row, so the admin's id answers 404 like a missing
        // record, while the admin reads its own row.
        QCOMPARE(statusOf(m_cashier->pb().collection(QStringLiteral("users")).getOne(adminId)), 404);
        QCOMPARE(statusOf(m_admin->pb().collection(QStringLiteral("users")).getOne(adminId)), 200);
        // A transaction that the service user reads, and that the cashier is then refused with 404
        // when it asks for the same id.
        const RecordModel tx = fqtest::waitFor(m_service->pb()
                                                   .collection(QStringLiteral("account_transactions"))
                                                   .getFirstListItem(QStringLiteral("amount_cents != 0")));
        QCOMPARE(statusOf(m_cashier->pb().collection(QStringLiteral("account_transactions")).getOne(tx.id())),
                 404);
        // A cashier may read a group, but not follow it into the staff-only shopping groups.
        const RecordModel grouped = fqtest::waitFor(
            m_cashier->pb()
                .collection(QStringLiteral("groups"))
                .getFirstListItem(QStringLiteral("shopping_group != ''"), QStringLiteral("shopping_group")));
        // The expand of a relation the cashier may not view is left out without failing the
        // request, so the group itself still arrives.
        QVERIFY(!grouped.has(QStringLiteral("expand.shopping_group")));
    }

    void fileTokenAndDownload() {
        // A purchase made through the hook, whose invoice field then gets a file through another
        // hook route under the upload name "Rechnung 1.pdf".
        const Json purchase =
            createRecords(QStringLiteral("purchases"),
                          Json::array({Json{{"total_cents", 1250}, {"payment_method", "ec"}}}))[0];
        const QString id = QString::fromStdString(purchase["id"].get<std::string>());
        const QByteArray pdf = "%PDF-1.4\n% Rechnung\n";
        const Json withFile = fqtest::waitFor(m_admin->pb().send(
            QStringLiteral("/api/fennaquist/test/files/purchases/%1/invoice").arg(id),
            pocketbase::SendOptions{"POST",
                                    QString::fromLatin1(pdf).toStdString(),
                                    {{QStringLiteral("name"), QStringLiteral("Rechnung 1.pdf")}}}));
        // The stored name comes from the upload name, lowercased and with the space as "_". The
        // rest of the name is not fixed by the test except for the ".pdf" ending.
        const RecordModel record(withFile);
        const QString filename = record.getStringValue(QStringLiteral("invoice"));
        QVERIFY2(filename.startsWith(QLatin1String("rechnung_1_")) &&
                     filename.endsWith(QLatin1String(".pdf")),
                 qPrintable(filename));

        // A file token, which differs from the auth token and is the only token the file route
        // takes.
        const QString token = fqtest::waitFor(m_service->pb().files().getToken());
        const QUrl url = m_service->pb().files().getUrl(record, filename, token);
        // FullyEncoded keeps the escapes of the filename and the token, and mid() cuts off the
        // server URL because raw() adds it again.
        const RawReply ok = raw("GET", url.toString(QUrl::FullyEncoded).mid(m_server.url().size()));
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.contentType, QByteArray("application/pdf"));
        QVERIFY(ok.body.contains("%PDF-1.4"));

        const QString base = QStringLiteral("/api/files/%1/%2/").arg(record.collectionId(), id);
        // The file answers 404, not 401 or 403, when the file token is missing, when the auth
        // token stands in its place, or when the token has been changed.
        QCOMPARE(raw("GET", base + filename).status, 404); // no token
        QCOMPARE(raw("GET", base + filename + "?token=" + m_service->store().token()).status,
                 404);                                                               // an auth token
        QCOMPARE(raw("GET", base + filename + "?token=" + token + "x").status, 404); // a forged token
        // Escaped slashes and dots in the filename, and a bare "..", do not leave the record's
        // folder: each answers 404.
        for (const QString& name :
             {QStringLiteral("..%2F..%2F..%2Fsecret.key"), QStringLiteral("..%2Fdata.db"),
              QStringLiteral("%2E%2E%2Fsecret.key"), QStringLiteral("..")})
            QCOMPARE(raw("GET", base + name + "?token=" + token).status, 404);
        // The same holds with the escapes placed in the record id segment.
        QCOMPARE(raw("GET",
                     QStringLiteral("/api/files/%1/..%2F..%2F/secret.key?token=").arg(record.collectionId()) +
                         token)
                     .status,
                 404);

        // A guest gets no file token and is answered 401.
        Client guest(m_server.url());
        try {
            fqtest::waitFor(guest.pb().files().getToken());
            QFAIL("a guest got a file token");
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), 401);
        }
    }

    void realtimeDeliversChangesItMayShow() {
        const RecordModel product =
            fqtest::waitFor(m_cashier->pb()
                                .collection(QStringLiteral("products"))
                                .getFirstListItem(QStringLiteral("special_type = 'none'")));
        // The cashier subscribes to one product and to the staff-only account_transactions, which
        // it may not list.
        auto& realtime = m_cashier->pb().realtime();
        QList<pocketbase::RecordSubscriptionEvent> productEvents;
        QList<pocketbase::RecordSubscriptionEvent> hiddenEvents;
        // Passed with both handlers; it lives until the slot returns.
        QObject context;
        const auto unsubscribeProduct =
            fqtest::waitFor(realtime.subscribe(QStringLiteral("products/") + product.id(), &context,
                                               [&](const auto& e) { productEvents.append(e); }));
        fqtest::waitFor(realtime.subscribe(QStringLiteral("account_transactions"), &context,
                                           [&](const auto& e) { hiddenEvents.append(e); }));

        const RecordModel group = fqtest::waitFor(m_admin->pb()
                                                      .collection(QStringLiteral("groups"))
                                                      .getFirstListItem(QStringLiteral("name != ''")));
        createRecords(
            QStringLiteral("account_transactions"),
            Json::array(
                {Json{{"group", group.id().toStdString()}, {"amount_cents", 500}, {"type", "topup_ec"}}}));
        // The update must reach the product subscription carrying the new stock value.
        updateRecord(QStringLiteral("products"), product.id(), Json{{"stock", 4711}});

        // QTRY_COMPARE keeps the event loop running until one event has arrived or its default
        // timeout has passed.
        QTRY_COMPARE(productEvents.size(), 1);
        QCOMPARE(productEvents[0].action, QStringLiteral("update"));
        QVERIFY(productEvents[0].record);
        QCOMPARE(productEvents[0].record->getIntValue(QStringLiteral("stock")), 4711);
        // Events arrive in order: the account transaction came first and was never sent to a cashier.
        QCOMPARE(hiddenEvents.size(), 0);
        // Unsubscribes, with no topic given, before the slot ends and the shared cashier client is
        // used again.
        fqtest::waitFor(realtime.unsubscribe());
        Q_UNUSED(unsubscribeProduct);
    }

    void realtimeReconnectsAfterTheServerClosesTheStream() {
        const RecordModel product =
            fqtest::waitFor(m_service->pb()
                                .collection(QStringLiteral("products"))
                                .getFirstListItem(QStringLiteral("special_type = 'deposit'")));
        auto& realtime = m_service->pb().realtime();
        QList<pocketbase::RecordSubscriptionEvent> events;
        QObject context;
        fqtest::waitFor(realtime.subscribe(QStringLiteral("products/") + product.id(), &context,
                                           [&](const auto& e) { events.append(e); }));
        // The id the server gave this stream. The reconnect below must come with a different one.
        const QString firstId = realtime.clientId();
        QVERIFY(!firstId.isEmpty());
        // Created after the first connection, so the spy counts only reconnects.
        QSignalSpy connected(&realtime, &pocketbase::RealtimeService::connected);

        // The hook closes the server side of the open realtime streams and reports how many it
        // closed; at least this one.
        const Json closed =
            fqtest::waitFor(m_admin->pb().send(QStringLiteral("/api/fennaquist/test/realtime/close"),
                                               pocketbase::SendOptions{"POST", Json::object(), {}}));
        QVERIFY(closed["closed"].get<int>() >= 1);
        // The client reconnects by itself, and the wait allows up to 15 s for it.
        QTRY_VERIFY_WITH_TIMEOUT(connected.count() >= 1, 15000);
        QVERIFY(realtime.clientId() != firstId);

        // The update after the reconnect still reaches the handler, so the subscription was set up
        // again on the new stream.
        updateRecord(QStringLiteral("products"), product.id(), Json{{"stock", 12}});
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events[0].record->getIntValue(QStringLiteral("stock")), 12);
        fqtest::waitFor(realtime.unsubscribe());
    }

    // Without --test-hooks the test routes are not there, even for an admin.
    void testHooksNeedTheFlag_data() {
        // One row per hook route, each with a body in the form that route takes.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("faults") << QByteArray("POST") << "/api/fennaquist/test/faults"
                                << QByteArray(R"({"exitBeforeAnswer":true})");
        QTest::newRow("clock") << QByteArray("POST") << "/api/fennaquist/test/clock"
                               << QByteArray(R"({"now":"2020-01-01T00:00:00Z"})");
        QTest::newRow("records") << QByteArray("POST") << "/api/fennaquist/test/records/products"
                                 << QByteArray(R"({"records":[]})");
        QTest::newRow("tss mode") << QByteArray("POST") << "/api/fennaquist/test/tss-mode"
                                  << QByteArray(R"({"mode":"fail"})");
        QTest::newRow("read thread") << QByteArray("GET") << "/api/fennaquist/test/read-thread"
                                     << QByteArray();
    }

    void testHooksNeedTheFlag() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // A backend of its own, started without arguments, plus an admin login on it, so that a
        // 404 cannot come from a missing login.
        fqtest::TestBackend server(fqtest::TestBackend::Options{true, {}, {}});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Client admin(server.url());
        fqtest::waitFor(admin.pb()
                            .collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromUtf8(fqtest::kDemoAdmin.email),
                                              QString::fromUtf8(fqtest::kDemoAdmin.password)));
        // The same request raw() would send, built here by hand because raw() targets the shared
        // backend.
        QNetworkRequest request(QUrl(server.url() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", admin.store().token().toLatin1());
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        // QTRY_VERIFY processes events until the reply has finished.
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        reply->deleteLater();
        // The backend still runs afterwards, so the faults row's exitBeforeAnswer had no effect.
        QVERIFY(server.isRunning());
    }

    void realtimePingsAndDropsClientsThatFallBehind() {
        // A server whose streams ping every 200 ms and allow very little unread data per client.
        fqtest::TestBackend server(
            fqtest::TestBackend::Options{true,
                                         {QStringLiteral("--test-hooks")},
                                         {QStringLiteral("FENNAQUIST_REALTIME_PING_MS=200"),
                                          QStringLiteral("FENNAQUIST_REALTIME_MAX_BUFFER=300")}});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Client admin(server.url());
        fqtest::waitFor(admin.pb()
                            .collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromUtf8(fqtest::kDemoAdmin.email),
                                              QString::fromUtf8(fqtest::kDemoAdmin.password)));

        // An anonymous stream read through QNetworkAccessManager. readyRead appends every chunk to
        // received, which the checks below search.
        QNetworkReply* stream =
            m_nam.get(QNetworkRequest(QUrl(server.url() + QStringLiteral("/api/realtime"))));
        QByteArray received;
        connect(stream, &QNetworkReply::readyRead, this, [&] { received += stream->readAll(); });
        // The stream opens with PB_CONNECT, and a ": ping" comment line has to follow within
        // QTRY's default timeout.
        QTRY_VERIFY(received.contains("event:PB_CONNECT"));
        QTRY_VERIFY(received.contains("\n: ping\n\n"));
        QCOMPARE(stream->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                 QByteArray("text/event-stream"));
        // The stream starts with "id:", the client id and a line break, so with the break at index
        // 43, mid(3, 40) gives the 40-character id.
        const QByteArray clientId = received.mid(3, received.indexOf('\n') - 3);
        QCOMPARE(clientId.size(), 40);

        const RecordModel product = fqtest::waitFor(
            admin.pb().collection(QStringLiteral("products")).getFirstListItem(QStringLiteral("stock >= 0")));
        // The admin subscribes that anonymous stream to all products by naming its client id.
        fqtest::waitFor(
            admin.pb().send(QStringLiteral("/api/realtime"),
                            pocketbase::SendOptions{"POST",
                                                    Json{{"clientId", clientId.toStdString()},
                                                         {"subscriptions", Json::array({"products/*"})}},
                                                    {}}));
        // One record event is more than this client may have pending: the server ends its stream.
        fqtest::waitFor(
            admin.pb().send(QStringLiteral("/api/fennaquist/test/records/products/") + product.id(),
                            pocketbase::SendOptions{"PATCH", Json{{"stock", 1}}, {}}));
        // The stream ends without the event ever reaching it, yet the PATCH itself was stored, as
        // the read of stock 1 shows.
        QTRY_VERIFY(stream->isFinished());
        QVERIFY(!received.contains("event:products/*"));
        stream->deleteLater();
        QCOMPARE(fqtest::waitFor(admin.pb().collection(QStringLiteral("products")).getOne(product.id()))
                     .getIntValue(QStringLiteral("stock")),
                 1);
    }

    void hostileInputChangesNothing() {
        const QString token = m_admin->store().token();
        // Snapshot of the products as the admin sees them, compared byte for byte at the end of
        // the slot. No refused request below may store anything, including the first, valid record
        // of the wrongType batch.
        const QByteArray before =
            raw("GET", QStringLiteral("/api/collections/products/records?perPage=1000&sort=id"), QByteArray(),
                token)
                .body;

        // Cut-off JSON and a top-level array are both refused with 400.
        const RawReply malformed =
            raw("POST", QStringLiteral("/api/fennaquist/test/records/products"), "{\"records\": [", token);
        QCOMPARE(malformed.status, 400);
        QVERIFY(malformed.json()["message"] ==
                Json("Failed to load the submitted data due to invalid formatting."));
        QCOMPARE(
            raw("POST", QStringLiteral("/api/fennaquist/test/records/products"), "[1,2,3]", token).status,
            400);
        // One wrong field type anywhere in the batch rejects the whole batch, reported under
        // "data" with validation_invalid_type.
        const RawReply wrongType = raw(
            "POST", QStringLiteral("/api/fennaquist/test/records/products"),
            R"({"records":[{"name":"Neu","price_gross_cents":100},{"name":"Kaputt","price_gross_cents":"12"}]})",
            token);
        QCOMPARE(wrongType.status, 400);
        QVERIFY(wrongType.json()["data"]["price_gross_cents"]["code"] == Json("validation_invalid_type"));
        // An identity that is a number and a password that is an array give 400.
        QCOMPARE(raw("POST", QStringLiteral("/api/collections/users/auth-with-password"),
                     R"({"identity":5,"password":[]})")
                     .status,
                 400);
        // A line break in a subscription would let it write an event line of its own.
        const QByteArray injected =
            "{\"clientId\":\"x\",\"subscriptions\":[\"products/\\u002a\\nevent:evil\"]}";
        // The JSON escapes decode to "*" followed by a real line break, so the subscription name
        // itself carries the break. It is refused with 400 even though the clientId "x" is
        // unknown.
        QCOMPARE(raw("POST", QStringLiteral("/api/realtime"), injected).status, 400);

        // A body of more than 3 MiB is refused with 413, and the JSON answer repeats that code.
        const RawReply huge =
            raw("POST", QStringLiteral("/api/fennaquist/test/records/products"),
                "{\"records\":[{\"name\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}]}", token);
        QCOMPARE(huge.status, 413);
        QVERIFY(huge.json()["code"] == Json(413));

        // Forged, altered and foreign tokens count as no token at all.
        const QStringList parts = token.split(QLatin1Char('.'));
        const QString cashierParts = m_cashier->store().token();
        const QStringList forged{
            QStringLiteral("not-a-token"),
            parts[0] + QLatin1Char('.') + cashierParts.split(QLatin1Char('.'))[1] + QLatin1Char('.') +
                parts[2],
            QStringLiteral("eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0.") + parts[1] + QLatin1Char('.'),
            parts[0] + QLatin1Char('.') + parts[1] + QStringLiteral(".AAAA"),
            token + QStringLiteral("x"),
        };
        // Each altered token counts as no login. Reading gives an empty list with 200, while
        // refreshing and writing through the hook both give 401.
        for (const QString& bad : forged) {
            const RawReply list = raw("GET", QStringLiteral("/api/collections/account_transactions/records"),
                                      QByteArray(), bad);
            QCOMPARE(list.status, 200);
            QVERIFY(list.json()["items"].size() == 0u);
            QCOMPARE(
                raw("POST", QStringLiteral("/api/collections/users/auth-refresh"), QByteArray(), bad).status,
                401);
            QCOMPARE(raw("POST", QStringLiteral("/api/fennaquist/test/records/products"),
                         R"({"records":[{"name":"X"}]})", bad)
                         .status,
                     401);
        }

        // Health needs no token and an unknown route gives 404. Creating a product through the
        // plain record route is refused even for the admin, with 403.
        QCOMPARE(raw("GET", QStringLiteral("/api/health")).status, 200);
        QCOMPARE(raw("GET", QStringLiteral("/api/nothing/here")).status, 404);
        QCOMPARE(
            raw("POST", QStringLiteral("/api/collections/products/records"), R"({"name":"X"})", token).status,
            403);
        QCOMPARE(raw("GET", QStringLiteral("/api/collections/products/records?perPage=1000&sort=id"),
                     QByteArray(), token)
                     .body,
                 before);
    }

    // A collection that does not exist gets PocketBase's own 404 text, on the record routes and the
    // test hooks alike (an auth collection is no target of the hooks).
    void unknownCollectionIsPocketBases404() {
        // Every call sends the same body, including the GETs.
        const QString token = m_admin->store().token();
        const QList<QPair<QByteArray, QString>> calls{
            {"GET", QStringLiteral("/api/collections/nope/records")},
            {"GET", QStringLiteral("/api/collections/nope/records/abc")},
            {"POST", QStringLiteral("/api/fennaquist/test/records/nope")},
            {"POST", QStringLiteral("/api/fennaquist/test/records/users")}};
        for (const auto& [method, path] : calls) {
            const RawReply reply = raw(method, path, R"({"records":[]})", token);
            QCOMPARE(reply.status, 404);
            QVERIFY2(reply.json()["message"] == Json("Missing collection context."), reply.body.constData());
        }
    }

    // An id of "." or ".." is no step in the path. Sent by the client library it reaches the route
    // that was meant, which finds no such closing (without the escape "closings/." would have listed
    // every closing); sent by hand with its dots escaped once, the server takes it as that id too.
    void dotSegmentsAreIdsNotPathSteps_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("dot") << ".";
        QTest::newRow("two dots") << "..";
    }
    void dotSegmentsAreIdsNotPathSteps() {
        QFETCH(QString, id);
        // The closing route's own not-found message, so the 404 has to come from that route.
        const QString notFound = QStringLiteral("Der Tagesabschluss wurde nicht gefunden.");
        try {
            // pathSegment escapes the id, so "." and ".." reach the closings route as ids.
            fqtest::waitFor(m_admin->pb().send(QStringLiteral("/api/fennaquist/closings/") +
                                               pocketbase::pathSegment(id)));
            QFAIL("a closing was answered");
        } catch (const ClientException& e) {
            QCOMPARE(e.statusCode(), 404);
            QCOMPARE(QString::fromStdString(e.response().value("message", std::string())), notFound);
        }

        fqtest::RawConnection raw(portOf(m_server.url()));
        // The request line is written by hand with each dot as %2E: "." goes out as "%2E" and ".."
        // as "%2E%2E".
        const QByteArray escaped = id.toLatin1().replace(".", "%2E");
        raw.send("GET /api/fennaquist/closings/" + escaped +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_admin->store().token().toLatin1() +
                 "\r\n\r\n");
        // Waits until a status has been read and the closing brace of the JSON body has arrived,
        // and only then checks for the route's message.
        QTRY_VERIFY(raw.status() != 0 && raw.received().contains('}'));
        QCOMPARE(raw.status(), 404);
        QVERIFY2(raw.received().contains(notFound.toUtf8()), raw.received().constData());
    }

    void deeplyNestedBodiesAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("login") << QStringLiteral("/api/collections/users/auth-with-password");
        QTest::newRow("realtime") << QStringLiteral("/api/realtime");
        QTest::newRow("till route") << QStringLiteral("/api/fennaquist/parked-carts");
    }

    void deeplyNestedBodiesAreRefused() {
        // 100,000 levels inside an object fit well under the body limit.
        QFETCH(QString, path);
        // The body is 200,013 bytes: 12 for {"identity":, 100,000 of each bracket and the closing
        // brace. That is far under 1 MiB, so the refusal comes from the depth and not from the
        // size.
        constexpr int kLevels = 100000;
        const QByteArray deep = "{\"identity\":" + QByteArray(kLevels, '[') + QByteArray(kLevels, ']') + '}';
        QVERIFY(deep.size() < 1024 * 1024);
        // Sent with the cashier's token to each of the three routes.
        const RawReply refused = raw("POST", path, deep, m_cashier->store().token());
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.json()["code"] == Json(400));
        // The health check afterwards shows the backend still answers after refusing the deep
        // body.
        QCOMPARE(raw("GET", QStringLiteral("/api/health")).status, 200);
    }

    void chainedExpandIsBounded() {
        // A group with 100 purchases: every purchase leads back to the group, whose purchases lead
        // back again, so each further step multiplies the records by 100.
        const Json group =
            createRecords(QStringLiteral("groups"), Json::array({{{"name", "Vielkäufer"}}}))[0];
        Json purchases = Json::array();
        // 100 purchases whose total_cents runs from 0 to 99, all pointing at the new group.
        for (int i = 0; i < 100; ++i)
            purchases.push_back({{"group", group["id"]}, {"payment_method", "card"}, {"total_cents", i}});
        createRecords(QStringLiteral("purchases"), purchases);
        const QString token = m_cashier->store().token();
        const QString view = QStringLiteral("/api/collections/groups/records/") +
                             QString::fromStdString(group["id"].get<std::string>()) +
                             QStringLiteral("?expand=");

        // One step back and forward: 100 purchases, each with its group expanded.
        const RawReply once =
            raw("GET", view + QStringLiteral("purchases_via_group.group"), QByteArray(), token);
        QCOMPARE(once.status, 200);
        QVERIFY(once.json()["expand"]["purchases_via_group"].size() == 100u);

        // Five steps: 100 purchases, their 100 groups, then 100 × 100 = 10,000 purchases, their
        // groups, and finally 1,000,000 purchases. The request is refused with 400 and a message
        // containing "zu viele Datensätze".
        const RawReply chained = raw(
            "GET",
            view + QStringLiteral("purchases_via_group.group.purchases_via_group.group.purchases_via_group"),
            QByteArray(), token);
        QCOMPARE(chained.status, 400);
        QVERIFY(QString::fromStdString(chained.json()["message"].get<std::string>())
                    .contains(QStringLiteral("zu viele Datensätze")));
        // The backend must still answer after refusing the expansion.
        QCOMPARE(raw("GET", QStringLiteral("/api/health")).status, 200);
    }

    void expandOverBigRecordsIsBoundedByBytes() {
        // 40 purchases of 100 cart lines each (about 32 KB apiece): few records, many bytes. Each step
        // back from the group multiplies the bytes by 40.
        const Json group =
            createRecords(QStringLiteral("groups"), Json::array({{{"name", "Großeinkäufer"}}}))[0];
        // One cart of 100 lines with 300-character names, reused in every purchase.
        Json cart = Json::array();
        for (int line = 0; line < 100; ++line)
            cart.push_back({{"name", std::string(300, 'x')}, {"special_type", ""}, {"total_cents", 0}});
        // 40 purchases in all, created in four hook calls of ten each.
        for (int batch = 0; batch < 4; ++batch) {
            Json purchases = Json::array();
            for (int i = 0; i < 10; ++i)
                purchases.push_back({{"group", group["id"]}, {"payment_method", "card"}, {"cart", cart}});
            createRecords(QStringLiteral("purchases"), purchases);
        }
        const QString token = m_cashier->store().token();
        const QString view = QStringLiteral("/api/collections/groups/records/") +
                             QString::fromStdString(group["id"].get<std::string>()) +
                             QStringLiteral("?expand=");

        // A single step brings all 40 purchases with their full carts.
        const RawReply once = raw("GET", view + QStringLiteral("purchases_via_group"), QByteArray(), token);
        QCOMPARE(once.status, 200);
        QVERIFY(once.json()["expand"]["purchases_via_group"].size() == 40u);

        // 1,640 records stay well within the record budget, but not within the bytes.
        const RawReply deep =
            raw("GET", view + QStringLiteral("purchases_via_group.group.purchases_via_group"), QByteArray(),
                token);
        // 1,600 purchases at the last step, about 32 KB each, come to roughly 51 MB. QVERIFY2
        // shows the first 300 bytes of the answer if the check fails.
        QCOMPARE(deep.status, 400);
        QVERIFY2(QString::fromStdString(deep.json()["message"].get<std::string>())
                     .contains(QStringLiteral("zu groß")),
                 deep.body.left(300).constData());
        QCOMPARE(raw("GET", QStringLiteral("/api/health")).status, 200);
    }

    void expiredTokenIsRefused() {
        // Tokens signed like the server signs them (the data folder's secret plus the user's token
        // key, which only the server's files hold): accepted while fresh, refused once expired.
        QFile secretFile(m_server.dataDir() + QStringLiteral("/secret.key"));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        // The secret file must be readable by its owner only. It holds the secret as hex text.
        QCOMPARE(int(secretFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        const QByteArray secret = QByteArray::fromHex(secretFile.readAll().trimmed());
        const QString adminId = m_admin->store().record()->id();
        QByteArray tokenKey;
        {
            // A separate read-only connection named "peek", opened in its own block so that db and
            // q are gone before removeDatabase, as Qt requires for a connection name that is still
            // in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(m_server.dataDir() + QStringLiteral("/data.db"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT token_key FROM users WHERE id = ?"));
            q.addBindValue(adminId);
            QVERIFY(q.exec() && q.next());
            // The admin's token_key, which together with the secret makes the signing key.
            tokenKey = q.value(0).toString().toUtf8();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
        // sign(exp) encodes header and payload as unpadded base64url. The payload carries the
        // collection id, exp, the admin's id and type "auth", and the signature is HMAC-SHA256
        // over "header.payload" with the secret followed by the token key.
        const auto sign = [&](qint64 exp) {
            const auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
            const QByteArray head = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(b64);
            const QByteArray body = QByteArray::fromStdString(Json{{"collectionId", "_pb_users_auth_"},
                                                                   {"exp", exp},
                                                                   {"id", adminId.toStdString()},
                                                                   {"type", "auth"}}
                                                                  .dump())
                                        .toBase64(b64);
            const QByteArray input = head + '.' + body;
            return QString::fromLatin1(
                input + '.' +
                QMessageAuthenticationCode::hash(input, secret + tokenKey, QCryptographicHash::Sha256)
                    .toBase64(b64));
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // With an expiry 60 s ahead the token refreshes. Expired one second ago it gets 401, and
        // for reading it counts as no login, as the empty list shows.
        QCOMPARE(
            raw("POST", QStringLiteral("/api/collections/users/auth-refresh"), QByteArray(), sign(now + 60))
                .status,
            200);
        QCOMPARE(
            raw("POST", QStringLiteral("/api/collections/users/auth-refresh"), QByteArray(), sign(now - 1))
                .status,
            401);
        const RawReply list = raw("GET", QStringLiteral("/api/collections/account_transactions/records"),
                                  QByteArray(), sign(now - 1));
        QVERIFY(list.json()["items"].size() == 0u);
    }

    void userCommandsAndLoginBrake() {
        // The first creation succeeds. A repeated email, the unknown role "boss" and the short
        // password "kurz" must each fail.
        QVERIFY2(m_server.createUser(QStringLiteral("kasse2@example.org"),
                                     QStringLiteral("ein-langes-passwort"), QStringLiteral("cashier")),
                 qPrintable(m_server.errorString()));
        QVERIFY(!m_server.createUser(QStringLiteral("kasse2@example.org"),
                                     QStringLiteral("ein-langes-passwort"), QStringLiteral("cashier")));
        QVERIFY(!m_server.createUser(QStringLiteral("chef2@example.org"),
                                     QStringLiteral("ein-langes-passwort"), QStringLiteral("boss")));
        QVERIFY(!m_server.createUser(QStringLiteral("kurz@example.org"), QStringLiteral("kurz"),
                                     QStringLiteral("cashier")));
        // The new user can sign in, and the role given to createUser is the role stored.
        auto kasse2 = fqtest::signedIn(m_server.url(), {"kasse2@example.org", "ein-langes-passwort"});
        QCOMPARE(kasse2->store().record()->getStringValue(QStringLiteral("role")), QStringLiteral("cashier"));

        // A new password ends the logins made with the old one.
        const auto tool = [&](const QStringList& args) {
            // Runs the backend binary with the given arguments, waiting up to 60 s. Returns the
            // exit code together with standard output and standard error joined.
            QProcess process;
            process.start(fqtest::TestBackend::binary(), args);
            process.waitForFinished(60000);
            return std::pair{process.exitCode(),
                             process.readAllStandardOutput() + process.readAllStandardError()};
        };
        const QString oldToken = kasse2->store().token();
        // set-password works on the running backend's data folder and exits 0. Afterwards the old
        // token refreshes only to 401, and the new password signs in.
        QCOMPARE(tool({QStringLiteral("users"), QStringLiteral("set-password"),
                       QStringLiteral("kasse2@example.org"), QStringLiteral("ein-neues-passwort"),
                       QStringLiteral("--dir"), m_server.dataDir()})
                     .first,
                 0);
        QCOMPARE(
            raw("POST", QStringLiteral("/api/collections/users/auth-refresh"), QByteArray(), oldToken).status,
            401);
        fqtest::signedIn(m_server.url(), {"kasse2@example.org", "ein-neues-passwort"});
        // An email with no user behind it exits 1.
        QCOMPARE(tool({QStringLiteral("users"), QStringLiteral("set-password"),
                       QStringLiteral("niemand@example.org"), QStringLiteral("ein-neues-passwort"),
                       QStringLiteral("--dir"), m_server.dataDir()})
                     .first,
                 1);
        // --help exits 0 and lists "users create", and an unusable --http value exits 2.
        const auto help = tool({QStringLiteral("--help")});
        QCOMPARE(help.first, 0);
        QVERIFY(help.second.contains("users create"));
        QCOMPARE(tool({QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("nirgendwo")}).first,
                 2);
        // The test hooks belong to a serving or backing-up process only.
        const auto hooked =
            tool({QStringLiteral("users"), QStringLiteral("set-password"),
                  QString::fromUtf8(fqtest::kDemoCashier.email), QStringLiteral("egal-egal-1"),
                  QStringLiteral("--dir"), m_server.dataDir(), QStringLiteral("--test-hooks")});
        // A users command given --test-hooks exits 2, and its output names the flag.
        QCOMPARE(hooked.first, 2);
        QVERIFY(hooked.second.contains("--test-hooks"));

        // Five wrong passwords are free; then the identity has to wait, even with the right one.
        const QByteArray wrong = R"({"identity":"kasse2@example.org","password":"falsch-falsch"})";
        for (int i = 0; i < 5; ++i)
            QCOMPARE(raw("POST", QStringLiteral("/api/collections/users/auth-with-password"), wrong).status,
                     400);
        // The sixth attempt, even with the right password, gets 429 and a message starting with
        // "Zu viele".
        const RawReply braked = raw("POST", QStringLiteral("/api/collections/users/auth-with-password"),
                                    R"({"identity":"kasse2@example.org","password":"ein-neues-passwort"})");
        QCOMPARE(braked.status, 429);
        QVERIFY(QString::fromStdString(braked.json()["message"].get<std::string>())
                    .startsWith(QStringLiteral("Zu viele")));
        // Other users are not affected.
        fqtest::signedIn(m_server.url(), fqtest::kDemoCashier);
        // Nor is the same user at another place: the guesses only slow down where they come from.
        fqtest::RawConnection till(portOf(m_server.url()), QHostAddress(QStringLiteral("127.0.0.2")));
        till.send(rawPost("/api/collections/users/auth-with-password",
                          R"({"identity":"kasse2@example.org","password":"ein-neues-passwort"})"));
        QTRY_COMPARE(till.status(), 200);
        QCOMPARE(raw("POST", QStringLiteral("/api/collections/users/auth-with-password"), wrong).status, 429);
    }

    void realtimeStreamsAreSharedFairly() {
        fqtest::TestBackend server(
            fqtest::TestBackend::Options{true,
                                         {QStringLiteral("--test-hooks")},
                                         {QStringLiteral("FENNAQUIST_REALTIME_SUBSCRIBE_MS=3000")}});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const quint16 port = portOf(server.url());
        // Takes the 40 characters after the 12-character text "\"clientId\":\"" in what the stream
        // sent, or an empty array when that text has not arrived yet.
        const auto clientIdOf = [](const QByteArray& received) {
            const qsizetype at = received.indexOf("\"clientId\":\"");
            return at < 0 ? QByteArray() : received.mid(at + 12, 40);
        };

        // A till at another address streams and subscribes.
        fqtest::RawConnection till(port, QHostAddress(QStringLiteral("127.0.0.2")));
        till.get("/api/realtime");
        QTRY_VERIFY(till.received().contains("PB_CONNECT"));
        fqtest::RawConnection subscribe(port, QHostAddress(QStringLiteral("127.0.0.2")));
        subscribe.send(rawPost("/api/realtime", "{\"clientId\":\"" + clientIdOf(till.received()) +
                                                    "\",\"subscriptions\":[\"products\"]}"));
        QTRY_COMPARE(subscribe.status(), 204);

        // One address without a login opens streams until its share is used up.
        std::vector<std::unique_ptr<fqtest::RawConnection>> idle;
        // Sixteen streams from RawConnection's default address are each accepted; the seventeenth
        // below is refused with 429.
        for (int i = 0; i < 16; ++i) {
            idle.push_back(std::make_unique<fqtest::RawConnection>(port));
            idle.back()->get("/api/realtime");
            QTRY_VERIFY(idle.back()->received().contains("PB_CONNECT"));
        }
        fqtest::RawConnection greedy(port);
        greedy.get("/api/realtime");
        QTRY_COMPARE(greedy.status(), 429);

        // Streams that never subscribe give their slots back; the till's subscribed stream stays.
        for (const auto& stream : idle)
            QTRY_VERIFY_WITH_TIMEOUT(stream->isClosed(), 20000);
        // The closing of the idle streams, each waited for up to 20 s, leaves the subscribed till
        // stream open.
        QVERIFY(!till.isClosed());
        // Once the idle streams are closed, a new stream from the same address is accepted again.
        fqtest::RawConnection again(port);
        again.get("/api/realtime");
        QTRY_VERIFY(again.received().contains("PB_CONNECT"));
    }

    // Stops the shared backend, so this slot has to stay the last one. If the closing message is
    // missing from the output, the output is printed.
    void shutsDownOnSigterm() {
        m_server.stop();
        QVERIFY(!m_server.isRunning());
        QVERIFY2(m_server.output().contains("Server beendet."), m_server.output().constData());
    }
};

// Runs the slots under a QCoreApplication, which the event loops, network replies and QProcess
// calls above need.
QTEST_GUILESS_MAIN(TestBackendServer)
#include "tst_backend_server.moc"
