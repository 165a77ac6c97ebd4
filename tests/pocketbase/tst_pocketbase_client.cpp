// Wire-exact checks of the PocketBase client against a scripted HTTP server.
#include "pocketbase/pb_test_util.h"
#include "support/scripted_http_server.h"

#include "pocketbase/auth_store.h"
#include "pocketbase/file_service.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace pocketbase;
using fqtest::capture;
using fqtest::RecordedRequest;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;

namespace {

// A list answer with count items whose ids run from r<firstId> upward. The totals are -1, so only
// the number of items can tell the client a page was the last; for example pageBody(3, 1000, 2000,
// 500) yields r2000 to r2499.
QByteArray pageBody(int page, int perPage, int firstId, int count) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i)
        items.push_back({{"id", "r" + std::to_string(firstId + i)},
                         {"collectionId", "c1"},
                         {"collectionName", "products"}});
    Json body = {
        {"items", items}, {"page", page}, {"perPage", perPage}, {"totalItems", -1}, {"totalPages", -1}};
    return QByteArray::fromStdString(body.dump());
}

// The answer of a login: {"record": …, "token": …, "meta": …}.
QByteArray authBody(const QString& token, const char* record, const char* meta = nullptr) {
    // The record text is parsed as JSON. "meta" is added only when it is given, so a login answer
    // without it yields a null meta.
    Json body = {{"record", Json::parse(record)}, {"token", token.toStdString()}};
    if (meta)
        body["meta"] = Json::parse(meta);
    return QByteArray::fromStdString(body.dump());
}

// Awaits a task for its failure only.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
    // Turns any Task<T> into Task<void>, so one Outcome<void> can hold the failure of differently
    // typed operations; the value is dropped.
    co_await std::move(task);
}

} // namespace

class TestPocketBaseClient : public QObject {
    Q_OBJECT

private:
    // Destroyed in reverse order: pb before store, since PocketBase receives the store as a raw
    // pointer, then the server.
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<AuthStore> store;
    std::unique_ptr<PocketBase> pb;

    // pb is reset first so the old client never holds a pointer to a destroyed store; every new
    // client starts with a fresh, logged-out store.
    void makeClient(const QString& baseUrl) {
        pb.reset();
        store = std::make_unique<AuthStore>();
        pb = std::make_unique<PocketBase>(baseUrl, store.get());
    }

private Q_SLOTS:
    // QTest runs init before every test function and every data row, so each case gets a new
    // server, a new store and a new client.
    void init() {
        server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(server->listen());
        makeClient(server->baseUrl());
    }

    void cleanup() {
        pb.reset();
        store.reset();
        server.reset();
    }

    // Authorization goes out only for a token that isTokenValid accepts now; expired, exp-less and
    // malformed tokens are left off even though the store holds them.
    void headersFollowTheLogin_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("sendsAuthorization");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("logged out") << QString() << false;
        QTest::newRow("valid") << fqtest::tokenExpiringAt(now + 3600) << true;
        QTest::newRow("expired") << fqtest::tokenExpiringAt(now - 5) << false;
        QTest::newRow("no exp") << fqtest::makeToken(R"({"id":"u1"})") << false;
        QTest::newRow("two parts") << QStringLiteral("abc.def") << false;
    }

    // Checks the fixed headers of a plain GET: a JSON Content-Type even without a body,
    // Accept-Language, a bare token, and exactly one Connection: close header.
    void headersFollowTheLogin() {
        QFETCH(QString, token);
        QFETCH(bool, sendsAuthorization);
        if (!token.isEmpty())
            store->save(token, RecordModel(Json{{"id", "u1"}}));
        server->enqueue(ScriptedResponse::json(200, R"({"ok":true})"));

        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("/api/fennaquist/ping"))));
        QVERIFY(!result.error);
        QCOMPARE(server->requestCount(), 1);
        const RecordedRequest& r = server->lastRequest();
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Accept-Language"), QByteArray("en-US"));
        QCOMPARE(r.hasHeader("Authorization"), sendsAuthorization);
        if (sendsAuthorization)
            QCOMPARE(r.header("Authorization"), token.toLatin1()); // bare, no scheme word
        QCOMPARE(r.header("Connection").toLower(), QByteArray("close"));
        // Counted case-insensitively, so a second Connection header in different casing would also
        // be found.
        const auto connectionHeaders = std::count_if(r.headers.cbegin(), r.headers.cend(), [](const auto& h) {
            return h.first.compare("connection", Qt::CaseInsensitive) == 0;
        });
        QCOMPARE(connectionHeaders, 1);
        // The server keeps connections open; the client closes its own after the answer.
        QTRY_COMPARE(server->openConnections(), 0);
        QCOMPARE(server->connectionsClosedByClient(), 1);
    }

    // The server numbers connections in the order it accepts them, so numbers 1, 2 and 3 show that
    // no connection was reused.
    void everyRequestUsesItsOwnConnection() {
        // A server that honours "Connection: close", as HTTP/1.1 asks of it, closes after each answer.
        server->setHonorConnectionClose(true);
        for (int i = 0; i < 3; ++i)
            server->enqueue(ScriptedResponse::json(200, "{}"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!QCoro::waitFor(capture(pb->send(QStringLiteral("api/x")))).error);
        QCOMPARE(server->requestCount(), 3);
        QCOMPARE(server->requests().at(0).connection, 1);
        QCOMPARE(server->requests().at(1).connection, 2);
        QCOMPARE(server->requests().at(2).connection, 3);
        QTRY_COMPARE(server->openConnections(), 0);
    }

    // The Authorization header is decided per request against the clock: the same stored token is
    // refused once the time reaches its exp.
    void tokenExpiringDuringTheRunIsNoLongerSent() {
        store->save(fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600), RecordModel());
        QVERIFY(pb->buildRequest(QStringLiteral("api/x")).hasRawHeader("Authorization"));
        QVERIFY(AuthStore::isTokenValid(store->token(), QDateTime::currentMSecsSinceEpoch()));
        // (now+3600)*1000 is exp in ms, where a token counts as expired, as in the "exactly at
        // exp" row of the AuthStore tests.
        QVERIFY(!AuthStore::isTokenValid(store->token(), (QDateTime::currentSecsSinceEpoch() + 3600) * 1000));
    }

    // Each combination of a base with or without a trailing slash and a path with or without a
    // leading slash must yield exactly one slash between them.
    void slashesGiveTheSameUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain base, leading slash")
            << QString() << QStringLiteral("/api/fennaquist/parked-carts");
        QTest::newRow("plain base, no slash") << QString() << QStringLiteral("api/fennaquist/parked-carts");
        QTest::newRow("trailing base, leading slash")
            << QStringLiteral("/") << QStringLiteral("/api/fennaquist/parked-carts");
        QTest::newRow("trailing base, no slash")
            << QStringLiteral("/") << QStringLiteral("api/fennaquist/parked-carts");
    }

    void slashesGiveTheSameUrl() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        makeClient(server->baseUrl() + base);
        QCOMPARE(pb->buildUrl(path),
                 QUrl(server->baseUrl() + QStringLiteral("/api/fennaquist/parked-carts")));
        server->enqueue(ScriptedResponse::json(200, "[]"));
        QVERIFY(!QCoro::waitFor(capture(pb->send(path))).error);
        QCOMPARE(server->lastRequest().path, QByteArray("/api/fennaquist/parked-carts"));
    }

    // buildUrl only, so no request is sent: a path in the base URL stays in front of the API path,
    // with or without its trailing slash.
    void baseUrlWithAPathKeepsIt() {
        makeClient(QStringLiteral("https://shop.example/backend"));
        QCOMPARE(pb->buildUrl(QStringLiteral("/api/health")).toString(),
                 QStringLiteral("https://shop.example/backend/api/health"));
        makeClient(QStringLiteral("https://shop.example/backend/"));
        QCOMPARE(pb->buildUrl(QStringLiteral("api/health")).toString(),
                 QStringLiteral("https://shop.example/backend/api/health"));
    }

    // Query values are percent-encoded as UTF-8, with a space as %20 rather than +, and + as %2B,
    // so a server reading + as a space still gets "+price".
    void queryValuesSurviveEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plus") << QStringLiteral("+price") << QByteArray("%2Bprice");
        QTest::newRow("spaces") << QStringLiteral("a b  c") << QByteArray("a%20b%20%20c");
        QTest::newRow("quotes") << QStringLiteral("name = 'O\\'Brien' && x = \"y\"")
                                << QByteArray("name%20%3D%20%27O%5C%27Brien%27%20%26%26%20x%20%3D%20%22y%22");
        QTest::newRow("umlauts") << QStringLiteral("Müßig Äpfel")
                                 << QByteArray("M%C3%BC%C3%9Fig%20%C3%84pfel");
        QTest::newRow("ampersand, hash, equals")
            << QStringLiteral("a&b#c=d?e/f") << QByteArray("a%26b%23c%3Dd%3Fe%2Ff");
        QTest::newRow("percent") << QStringLiteral("100%") << QByteArray("100%25");
        QTest::newRow("euro") << QStringLiteral("5 €") << QByteArray("5%20%E2%82%AC");
    }

    void queryValuesSurviveEncoding() {
        QFETCH(QString, value);
        QFETCH(QByteArray, wire);
        server->enqueue(ScriptedResponse::json(200, "{}"));
        SendOptions options;
        options.query = {{QStringLiteral("filter"), value}};
        QVERIFY(!QCoro::waitFor(capture(pb->send(QStringLiteral("api/x"), options))).error);
        const RecordedRequest& r = server->lastRequest();
        QCOMPARE(r.rawQuery, QByteArray("filter=") + wire);
        // The decoded first item equals the input, so encoding loses nothing.
        QCOMPARE(r.queryItems().value(0).second, value); // decodes back to exactly what was sent
    }

    // Encoding rules: a null value leaves its key out, a list repeats the key once per element in
    // order and drops nulls inside it, bools become true/false, and an empty string keeps
    // "empty=". Keys keep the given order.
    void queryListsNullsAndScalars() {
        const QueryParams query = {
            {QStringLiteral("page"), 2},
            {QStringLiteral("skip"), QVariant()},
            {QStringLiteral("tag"), QStringList{QStringLiteral("a"), QStringLiteral("b c")}},
            {QStringLiteral("skipTotal"), true},
            {QStringLiteral("flag"), false},
            {QStringLiteral("ratio"), 0.5},
            {QStringLiteral("ids"), QVariantList{1, QVariant(), 3}},
            {QStringLiteral("empty"), QString()}};
        QCOMPARE(PocketBase::encodeQuery(query),
                 QByteArray("page=2&tag=a&tag=b%20c&skipTotal=true&flag=false&ratio=0.5&ids=1&ids=3&empty="));
        // When every parameter is null, nothing is left and the URL gets no "?".
        QCOMPARE(pb->buildUrl(QStringLiteral("api/x"), {{QStringLiteral("a"), QVariant()}}).toString(),
                 server->baseUrl() + QStringLiteral("/api/x")); // nothing left: no "?"
    }

    // Query order is page, perPage, filter, sort, skipTotal. '~' goes out bare, while ',', '+',
    // quotes and Ä are escaped; getList sends skipTotal=false so the totals come back in the
    // result.
    void getListSendsThePageQuery() {
        server->enqueue(ScriptedResponse::json(
            200,
            R"({"items":[{"id":"p1","name":"Apfel"}],"page":2,"perPage":50,"totalItems":51,"totalPages":2})"));
        ListOptions options;
        options.filter = QStringLiteral("name ~ 'Äpfel+'");
        options.sort = QStringLiteral("-created,+name");
        const auto result =
            QCoro::waitFor(capture(pb->collection(QStringLiteral("products")).getList(2, 50, options)));
        QVERIFY(!result.error);
        QCOMPARE(server->lastRequest().path, QByteArray("/api/collections/products/records"));
        QCOMPARE(server->lastRequest().rawQuery,
                 QByteArray("page=2&perPage=50&filter=name%20~%20%27%C3%84pfel%2B%27&sort=-created%2C%2Bname&"
                            "skipTotal=false"));
        QCOMPARE(result.value->page, 2);
        QCOMPARE(result.value->perPage, 50);
        QCOMPARE(result.value->totalItems, 51);
        QCOMPARE(result.value->totalPages, 2);
        QCOMPARE(result.value->items.size(), 1);
        QCOMPARE(result.value->items.at(0).getStringValue(QStringLiteral("name")), QStringLiteral("Apfel"));
    }

    // The collection name and the id are each encoded as one segment, so the '/' in the id becomes
    // %2F and cannot split the path.
    void collectionNameAndIdAreEncoded() {
        server->enqueue(ScriptedResponse::json(200, R"({"id":"a b/c"})"));
        const auto result =
            QCoro::waitFor(capture(pb->collection(QStringLiteral("my coll"))
                                       .getOne(QStringLiteral("a b/c"), QStringLiteral("deposit"))));
        QVERIFY(!result.error);
        QCOMPARE(server->lastRequest().path, QByteArray("/api/collections/my%20coll/records/a%20b%2Fc"));
        QCOMPARE(server->lastRequest().rawQuery, QByteArray("expand=deposit"));
        QCOMPARE(result.value->id(), QStringLiteral("a b/c"));
    }

    // An id or code put into a custom route with pathSegment() arrives as exactly one segment: what
    // would end the segment, start a query or look like an escape is escaped itself.
    void pathSegmentsArriveWhole_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("plain id") << "abc123" << QByteArray("/api/x/abc123/y");
        QTest::newRow("slash") << "a/b" << QByteArray("/api/x/a%2Fb/y");
        QTest::newRow("query and fragment") << "a?b#c" << QByteArray("/api/x/a%3Fb%23c/y");
        QTest::newRow("a percent that looks like an escape") << "a%2Fb" << QByteArray("/api/x/a%252Fb/y");
        QTest::newRow("plus and blank") << "+1 2" << QByteArray("/api/x/%2B1%202/y");
        QTest::newRow("umlaut") << QStringLiteral("grün") << QByteArray("/api/x/gr%C3%BCn/y");
        // Dot segments would be removed on the way ("x/../y" asks for "y"): their dots go out escaped
        // twice, so the server reads "%2E%2E", no id at all, in the segment's place.
        QTest::newRow("dot") << "." << QByteArray("/api/x/%252E/y");
        QTest::newRow("two dots") << ".." << QByteArray("/api/x/%252E%252E/y");
        // Three dots or dots inside an id are not dot segments and travel unescaped.
        QTest::newRow("three dots") << "..." << QByteArray("/api/x/.../y");
        QTest::newRow("dots in an id") << "a..b" << QByteArray("/api/x/a..b/y");
    }
    // pathSegment output is pasted into a route string, and send passes it through without
    // decoding or encoding it again, which is why "%2F" arrives as "%252F".
    void pathSegmentsArriveWhole() {
        QFETCH(QString, text);
        QFETCH(QByteArray, path);
        server->enqueue(ScriptedResponse::json(200, "{}"));
        const QString route = QStringLiteral("api/x/") + pocketbase::pathSegment(text) + QStringLiteral("/y");
        const auto result = QCoro::waitFor(capture(pb->send(route)));
        QVERIFY(!result.error);
        QCOMPARE(server->lastRequest().path, path);
    }

    // getFirstListItem asks for one item with skipTotal=true and turns an empty page into a 404 it
    // builds itself: no URL, not an abort, and a response object whose message matches the text of
    // message().
    void firstItemOfAnEmptyPageIs404() {
        server->enqueue(ScriptedResponse::json(
            200, R"({"items":[],"page":1,"perPage":1,"totalItems":-1,"totalPages":-1})"));
        const auto result = QCoro::waitFor(
            capture(pb->collection(QStringLiteral("products"))
                        .getFirstListItem(QStringLiteral("barcode = '400'"), QStringLiteral("deposit"))));
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(
            server->lastRequest().rawQuery,
            QByteArray("page=1&perPage=1&filter=barcode%20%3D%20%27400%27&expand=deposit&skipTotal=true"));
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), 404);
        QVERIFY(!result.error->url());
        QVERIFY(!result.error->isAbort());
        QCOMPARE(result.error->response().dump(),
                 "{\"code\":404,\"message\":\"The requested resource wasn\'t found.\",\"data\":{}}");
        QCOMPARE(result.error->message(), QStringLiteral("The requested resource wasn't found."));
    }

    // pageBody(1, 1, 7, 1) answers with a single item, id r7.
    void firstItemFound() {
        server->enqueue(ScriptedResponse::json(200, pageBody(1, 1, 7, 1)));
        const auto result = QCoro::waitFor(
            capture(pb->collection(QStringLiteral("products")).getFirstListItem(QStringLiteral("x = 1"))));
        QVERIFY(!result.error);
        QCOMPARE(result.value->id(), QStringLiteral("r7"));
        QCOMPARE(server->lastRequest().rawQuery,
                 QByteArray("page=1&perPage=1&filter=x%20%3D%201&skipTotal=true"));
    }

    // getFullList pages 1000 at a time until a page comes back short: 2500 gives 1000, 1000, 500;
    // 2000 needs a third, empty page to end; 0 ends after one empty page.
    void fullListPagesUntilAShortPage_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("expectedRequests");
        QTest::newRow("2500 records") << 2500 << 3;
        QTest::newRow("exact multiple") << 2000 << 3; // the empty third page ends it
        QTest::newRow("nothing") << 0 << 1;
    }

    void fullListPagesUntilAShortPage() {
        QFETCH(int, total);
        QFETCH(int, expectedRequests);
        // Reads page and perPage by position, which relies on the client sending them first and
        // second. For total 2500 and page 3: first = 2000, count = clamp(500, 0, 1000) = 500.
        server->setHandler([total](const RecordedRequest& r) {
            const auto items = r.queryItems();
            const int page = items.value(0).second.toInt();
            const int perPage = items.value(1).second.toInt();
            const int first = (page - 1) * perPage;
            const int count = std::clamp(total - first, 0, perPage);
            return ScriptedResponse::json(200, pageBody(page, perPage, first, count));
        });
        ListOptions options;
        options.sort = QStringLiteral("name");
        const auto result =
            QCoro::waitFor(capture(pb->collection(QStringLiteral("products")).getFullList(options)));
        QVERIFY(!result.error);
        QCOMPARE(server->requestCount(), expectedRequests);
        for (int i = 0; i < expectedRequests; ++i) {
            // Every page request carries the sort and skipTotal=true, and pages are numbered from
            // 1.
            QCOMPARE(server->requests().at(i).rawQuery, QByteArray("page=") + QByteArray::number(i + 1) +
                                                            "&perPage=1000&sort=name&skipTotal=true");
        }
        QCOMPARE(result.value->size(), total);
        // Ids r0 onward in order show that the pages are appended in request order.
        for (int i = 0; i < total; ++i)
            QCOMPARE(result.value->at(i).id(), QStringLiteral("r%1").arg(i));
    }

    // An answer without items counts as an empty page: one request, no error, an empty list.
    void fullListStopsOnAServerThatSaysNothing() {
        server->setHandler([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
        const auto result = QCoro::waitFor(capture(pb->collection(QStringLiteral("products")).getFullList()));
        QVERIFY(!result.error);
        QCOMPARE(result.value->size(), 0);
        QCOMPARE(server->requestCount(), 1);
    }

    // An empty id fails before any network traffic, with a 404 and a fixed message.
    void emptyIdFailsWithoutARequest() {
        const auto result =
            QCoro::waitFor(capture(pb->collection(QStringLiteral("groups")).getOne(QString())));
        QCOMPARE(server->requestCount(), 0);
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), 404);
        QCOMPARE(result.error->message(), QStringLiteral("Missing required record id."));
    }

    // Two answers are queued: the login, then the follow-up send that must already carry the new
    // token.
    void passwordLoginStoresTheAnswer() {
        const QString token = fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600);
        server->enqueue(ScriptedResponse::json(
            200,
            authBody(
                token,
                R"({"collectionId":"_pb_users_auth_","collectionName":"users","email":"kasse@example.org","id":"u1","role":"cashier"})")));
        server->enqueue(ScriptedResponse::json(200, "{}"));
        QSignalSpy changed(store.get(), &AuthStore::changed);

        const auto result = QCoro::waitFor(capture(
            pb->collection(QStringLiteral("users"))
                .authWithPassword(QStringLiteral("kasse@example.org"), QStringLiteral("geh\"eim ü"))));
        QVERIFY(!result.error);
        const RecordedRequest& login = server->requests().at(0);
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(login.path, QByteArray("/api/collections/users/auth-with-password"));
        QVERIFY(!login.hasHeader("Authorization"));
        // The body keeps identity before password; the quote in the password is escaped and ü goes
        // out as raw UTF-8.
        QCOMPARE(QString::fromUtf8(login.body),
                 QStringLiteral("{\"identity\":\"kasse@example.org\",\"password\":\"geh\\\"eim ü\"}"));
        QCOMPARE(store->token(), token);
        QCOMPARE(store->record()->getStringValue(QStringLiteral("role")), QStringLiteral("cashier"));
        QCOMPARE(result.value->record.id(), QStringLiteral("u1"));
        QVERIFY(result.value->meta.is_null());
        QTRY_COMPARE(changed.size(), 1);

        QVERIFY(!QCoro::waitFor(capture(pb->send(QStringLiteral("api/x")))).error);
        QCOMPARE(server->lastRequest().header("Authorization"), token.toLatin1());
    }

    // The still-valid old token authorizes the refresh. The POST has no body, and the answer
    // replaces token and record in the store; meta is passed through as received.
    void loginRefreshSendsNoBody() {
        const QString oldToken = fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 60);
        const QString newToken = fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 7200);
        store->save(oldToken, RecordModel(Json{{"id", "u1"}}));
        server->enqueue(
            ScriptedResponse::json(200, authBody(newToken, R"({"id":"u1","role":"admin"})", R"({"x":1})")));
        const auto result = QCoro::waitFor(capture(pb->collection(QStringLiteral("users")).authRefresh()));
        QVERIFY(!result.error);
        const RecordedRequest& r = server->lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/collections/users/auth-refresh"));
        QCOMPARE(r.header("Authorization"), oldToken.toLatin1());
        QVERIFY(r.body.isEmpty());
        QCOMPARE(store->token(), newToken);
        QCOMPARE(store->record()->getStringValue(QStringLiteral("role")), QStringLiteral("admin"));
        QCOMPARE(result.value->meta.dump(), std::string(R"({"x":1})"));
    }

    // A body equal to {} is never sent, whatever the method, so GET and DELETE rows and the empty
    // POST all arrive without a body.
    void customRouteMethodsAndBodies_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("requestBody"); // JSON of SendOptions::body
        QTest::addColumn<QByteArray>("wireBody");
        QTest::newRow("GET, no body") << QByteArray("GET") << QByteArray("{}") << QByteArray();
        QTest::newRow("POST with body") << QByteArray("POST") << QByteArray(R"({"b":1,"a":[1.0,"ü"]})")
                                        << QByteArray(R"({"b":1,"a":[1.0,"ü"]})");
        QTest::newRow("POST, empty object sends nothing")
            << QByteArray("POST") << QByteArray("{}") << QByteArray();
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray(R"({"emails":["a@b.de"]})")
                             << QByteArray(R"({"emails":["a@b.de"]})");
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray(R"({"groupIds":["g1"]})")
                               << QByteArray(R"({"groupIds":["g1"]})");
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("{}") << QByteArray();
    }

    void customRouteMethodsAndBodies() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, requestBody);
        QFETCH(QByteArray, wireBody);
        server->enqueue(ScriptedResponse::noContent());
        SendOptions options;
        options.method = method;
        // parseJson returns an optional; every row here holds valid JSON.
        options.body = *parseJson(requestBody);
        const auto result =
            QCoro::waitFor(capture(pb->send(QStringLiteral("/api/fennaquist/parked-carts/x1"), options)));
        QVERIFY(!result.error);
        // A 204 answer with no body decodes to a null Json.
        QVERIFY(result.value->is_null()); // empty answer: none
        const RecordedRequest& r = server->lastRequest();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, QByteArray("/api/fennaquist/parked-carts/x1"));
        QVERIFY(r.rawQuery.isEmpty());
        QCOMPARE(r.body, wireBody);
    }

    void idempotencyKeyGoesOutAsAHeader_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("a key") << QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
        QTest::newRow("none") << QString();
    }
    void idempotencyKeyGoesOutAsAHeader() {
        QFETCH(QString, key);
        server->enqueue(ScriptedResponse::noContent());
        SendOptions options;
        options.method = "POST";
        options.body = Json{{"delta", 1}};
        options.idempotencyKey = key;
        const auto result =
            QCoro::waitFor(capture(pb->send(QStringLiteral("/api/fennaquist/products/p1/stock"), options)));
        QVERIFY(!result.error);
        const RecordedRequest& r = server->lastRequest();
        QCOMPARE(r.hasHeader("Idempotency-Key"), !key.isEmpty());
        QCOMPARE(r.header("Idempotency-Key"), key.toLatin1());
    }

    // JSON content is parsed; any other type becomes a JSON string of the text; an empty body
    // becomes null.
    void customRouteDecodesTheAnswer_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("decoded"); // dump of the result
        // The decoded dump keeps "z" before "a", so the Json type keeps keys in the order
        // received.
        QTest::newRow("object") << QByteArray("application/json") << QByteArray(R"({"z":1,"a":2.5})")
                                << QByteArray(R"({"z":1,"a":2.5})");
        QTest::newRow("list") << QByteArray("application/json") << QByteArray(R"([{"id":"a"},3])")
                              << QByteArray(R"([{"id":"a"},3])");
        QTest::newRow("text") << QByteArray("text/plain") << QByteArray("Grüß Gott")
                              << QByteArray(R"("Grüß Gott")");
        QTest::newRow("json text") << QByteArray("application/json") << QByteArray(R"("ok")")
                                   << QByteArray(R"("ok")");
        QTest::newRow("empty") << QByteArray("application/json") << QByteArray() << QByteArray("null");
    }

    void customRouteDecodesTheAnswer() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, decoded);
        server->enqueue(ScriptedResponse::text(200, body, contentType));
        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("api/fennaquist/x"))));
        QVERIFY(!result.error);
        QCOMPARE(QByteArray::fromStdString(result.value->dump()), decoded);
    }

    // A JSON object body becomes response() and its "message" becomes message(), whether the
    // object has "code" or "status". Anything else, including a list, gives {} and an empty
    // message.
    void errorResponses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("message");
        QTest::newRow("400 with data")
            << 400
            << QByteArray(
                   R"({"code":400,"message":"Failed to create record.","data":{"name":{"code":"validation_required","message":"Cannot be blank."}}})")
            << QByteArray(
                   R"({"code":400,"message":"Failed to create record.","data":{"name":{"code":"validation_required","message":"Cannot be blank."}}})")
            << QStringLiteral("Failed to create record.");
        QTest::newRow("0.23 shape") << 403
                                    << QByteArray(R"({"data":{},"message":"Nicht erlaubt.","status":403})")
                                    << QByteArray(R"({"data":{},"message":"Nicht erlaubt.","status":403})")
                                    << QStringLiteral("Nicht erlaubt.");
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad Gateway</html>") << QByteArray("{}")
                                  << QString();
        QTest::newRow("JSON list") << 500 << QByteArray("[1,2]") << QByteArray("{}") << QString();
        QTest::newRow("empty") << 401 << QByteArray() << QByteArray("{}") << QString();
    }

    // HTTP errors carry the full request URL and their status, are not aborts, and have no
    // originalError.
    void errorResponses() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, response);
        QFETCH(QString, message);
        server->enqueue(ScriptedResponse::text(status, body, "application/json"));
        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("api/fennaquist/payment/123"))));
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), status);
        QVERIFY(!result.error->isAbort());
        QCOMPARE(
            result.error->url(),
            std::optional<QUrl>(QUrl(server->baseUrl() + QStringLiteral("/api/fennaquist/payment/123"))));
        QCOMPARE(QByteArray::fromStdString(result.error->response().dump()), response);
        QCOMPARE(result.error->message(), message);
        QVERIFY(!result.error->originalError());
    }

    // toString prints url, isAbort, statusCode, response and originalError; strings appear without
    // quotes and null as null. what() returns the same text.
    void textFormOfAnError() {
        server->enqueue(ScriptedResponse::json(
            400,
            R"({"code":400,"message":"Ungültig.","data":{"amount":{"code":"validation_required","message":"Cannot be blank."},"ids":["a",2,null,true]}})"));
        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("api/fennaquist/tss/r1/start"))));
        QVERIFY(result.error);
        QCOMPARE(
            result.error->toString(),
            QStringLiteral(
                "ClientException: {url: %1/api/fennaquist/tss/r1/start, isAbort: false, statusCode: 400, "
                "response: {code: 400, message: Ungültig., data: {amount: {code: validation_required, "
                "message: Cannot be blank.}, ids: [a, 2, null, true]}}, originalError: null}")
                .arg(server->baseUrl()));
        QCOMPARE(QString::fromStdString(result.error->what()), result.error->toString());

        // An exception built without a URL prints "url: null".
        const ClientException empty(std::nullopt, 404, *parseJson(R"({"code":404,"message":"x","data":{}})"));
        QCOMPARE(empty.toString(),
                 QStringLiteral("ClientException: {url: null, isAbort: false, statusCode: 404, "
                                "response: {code: 404, message: x, data: {}}, originalError: null}"));
    }

    // SendOptions here is method, body, query. A drop yields status 0, isAbort true, an empty
    // response object and a non-empty originalError from the network layer.
    void droppedConnectionIsATransportFailure() {
        // Qt's HTTP stack itself sends a request again when the server closes the connection before
        // answering; every attempt is dropped here.
        server->setHandler([](const RecordedRequest&) { return ScriptedResponse::drop(); });
        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("api/fennaquist/sumup/initiate"),
                                                            SendOptions{"POST", Json{{"a", 1}}, {}})));
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), 0);
        QVERIFY(result.error->isAbort());
        QCOMPARE(
            result.error->url(),
            std::optional<QUrl>(QUrl(server->baseUrl() + QStringLiteral("/api/fennaquist/sumup/initiate"))));
        QCOMPARE(result.error->response().dump(), std::string("{}"));
        QVERIFY(result.error->originalError());
        QVERIFY(!result.error->originalError()->isEmpty());
        QVERIFY(result.error->toString().contains(
            QStringLiteral("isAbort: true, statusCode: 0, response: {}, originalError: ")));
    }

    // Listening and closing again yields a port where nothing is expected to listen, so the
    // connection is refused rather than dropped.
    void refusedConnectionIsATransportFailure() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const auto result = QCoro::waitFor(capture(pb->collection(QStringLiteral("products")).getList()));
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), 0);
        QVERIFY(result.error->isAbort());
        // The URL recorded in the error already includes the query string of getList.
        QVERIFY(result.error->url()->toString().startsWith(
            QStringLiteral("http://127.0.0.1:%1/api/collections/products/records?").arg(port)));
    }

    // hold keeps the request unanswered; fqtest::start runs the send in the background. Destroying
    // the client ends the pending task with an abort error of status 0.
    void clientDestroyedWhileARequestIsInFlight() {
        server->enqueue(ScriptedResponse::hold());
        auto pending = fqtest::start(pb->send(QStringLiteral("api/fennaquist/slow")));
        QTRY_COMPARE(server->heldRequests(), 1);
        QVERIFY(!pending->done);
        pb.reset();
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->error);
        QVERIFY(pending->error->isAbort());
        QCOMPARE(pending->error->statusCode(), 0);
    }

    // A server that takes the request and never answers: every request is given up after its limit
    // with a time-out failure, reads after the read limit, writes after the write limit.
    void heldAnswerTimesOut_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("readMs");
        QTest::addColumn<int>("writeMs");
        const int hour = 3600 * 1000;
        QTest::newRow("record read, read limit") << QStringLiteral("getList") << 150 << hour;
        QTest::newRow("booking post, write limit") << QStringLiteral("post") << hour << 150;
        QTest::newRow("own limit of one request") << QStringLiteral("postOwnLimit") << hour << hour;
        QTest::newRow("file download, read limit") << QStringLiteral("download") << 150 << hour;
    }

    void heldAnswerTimesOut() {
        QFETCH(QString, operation);
        QFETCH(int, readMs);
        QFETCH(int, writeMs);
        pb->setRequestLimits(
            RequestLimits{std::chrono::milliseconds(readMs), std::chrono::milliseconds(writeMs)});
        server->setHandler([](const RecordedRequest&) { return ScriptedResponse::hold(); });

        std::shared_ptr<fqtest::Outcome<void>> pending;
        if (operation == QLatin1String("getList")) {
            pending = fqtest::start(discard(pb->collection(QStringLiteral("products")).getList()));
        } else if (operation == QLatin1String("download")) {
            pending =
                fqtest::start(discard(pb->files().download(QStringLiteral("/api/files/c/r/invoice.pdf"))));
        } else {
            // The fourth member is the request's own timeout; only postOwnLimit sets it to 150 ms,
            // while both global limits stay at an hour.
            SendOptions options{"POST", Json{{"a", 1}}, {}, std::chrono::milliseconds(0)};
            if (operation == QLatin1String("postOwnLimit"))
                options.timeout = std::chrono::milliseconds(150);
            const QString path = QStringLiteral("api/fennaquist/payment/ec");
            pending = fqtest::start(discard(pb->send(path, std::move(options))));
        }
        // First wait until the server holds the request, so the time-out is measured from a
        // request that really arrived.
        QTRY_COMPARE(server->heldRequests(), 1);
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->error);
        QVERIFY(pending->error->isTimeout());
        QVERIFY(pending->error->isAbort());
        QCOMPARE(pending->error->statusCode(), 0);
        // A time-out is reported as an abort with status 0 and originalError equal to
        // timeoutText().
        QCOMPARE(pending->error->originalError(), std::optional<QString>(ClientException::timeoutText()));
        QVERIFY(ClientException::timeoutText().startsWith(QStringLiteral("Zeitüberschreitung")));
        // The given-up request does not hold its connection.
        QTRY_COMPARE(server->connectionsClosedByClient(), 1);
    }

    // A download over a slow line: its body comes in pieces for longer than the read limit. While they
    // keep coming it is not cut; when they stop for the limit it is given up as a time-out.
    void slowDownloadIsCutOnlyBySilence_data() {
        QTest::addColumn<int>("sentPieces"); // of 30
        QTest::newRow("all pieces, slowly") << 30;
        QTest::newRow("silent after three") << 3;
    }
    // A raw QTcpServer instead of the scripted server gives full control over when each piece of
    // the body goes out.
    void slowDownloadIsCutOnlyBySilence() {
        QFETCH(int, sentPieces);
        constexpr int kPieces = 30;
        constexpr int kPieceBytes = 100;
        constexpr auto kInterval = std::chrono::milliseconds(50);
        // 30 pieces at 50 ms take about 1500 ms, longer than the 1000 ms limit; three pieces end
        // after about 150 ms, and silence follows.
        constexpr auto kLimit = std::chrono::milliseconds(1000); // less than 30 pieces take
        QTcpServer slow;
        QVERIFY(slow.listen(QHostAddress::LocalHost));
        QTimer pieces;
        pieces.setInterval(kInterval);
        // QPointer becomes null if the socket is deleted, so the timer stops instead of writing to
        // a dead socket.
        QPointer<QTcpSocket> socket;
        QByteArray head;
        int sent = 0;
        QByteArray expected;
        // 30 blocks of 100 bytes, one letter each, cycling a to z and then a to d: 3000 bytes.
        for (int i = 0; i < kPieces; ++i)
            expected += QByteArray(kPieceBytes, char('a' + i % 26));
        // Sends the next piece on each tick and stops once sentPieces are out; the connection
        // stays open, so the client sees silence rather than an end.
        connect(&pieces, &QTimer::timeout, this, [&] {
            if (!socket || sent >= sentPieces) {
                pieces.stop();
                return;
            }
            socket->write(expected.mid(sent * kPieceBytes, kPieceBytes));
            ++sent;
        });
        // Headers are collected until the blank line. The guard writes the response head only
        // once, even if more request bytes arrive later.
        connect(&slow, &QTcpServer::newConnection, this, [&] {
            socket = slow.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [&] {
                head += socket->readAll();
                if (!head.contains("\r\n\r\n") || pieces.isActive() || sent > 0)
                    return;
                // Content-Length names all 3000 bytes even when only 300 follow, so the client
                // keeps waiting instead of finishing early.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                              QByteArray::number(expected.size()) + "\r\n\r\n");
                pieces.start();
            });
        });
        makeClient(QStringLiteral("http://127.0.0.1:%1").arg(slow.serverPort()));
        pb->setRequestLimits(RequestLimits{kLimit, kLimit});

        QElapsedTimer took;
        took.start();
        const auto result =
            QCoro::waitFor(capture(pb->files().download(QStringLiteral("/api/fennaquist/dsfinvk"))));
        if (sentPieces == kPieces) {
            QVERIFY2(!result.error, result.error ? qPrintable(result.error->message()) : "");
            QCOMPARE(result.value->size(), expected.size());
            QCOMPARE(*result.value, expected);
            // Taking longer than the limit without an error shows that the limit applies to
            // silence, not to the total time.
            QVERIFY(took.elapsed() > kLimit.count()); // longer than the limit, and not cut
            return;
        }
        QVERIFY(result.error);
        QVERIFY(result.error->isTimeout());
        QCOMPARE(result.error->statusCode(), 0);
        // The timer stopped after three pieces, so the time-out came while the connection was
        // silent.
        QCOMPARE(sent, sentPieces);
    }

    void answerWithinTheLimitIsNoTimeout() {
        pb->setRequestLimits(RequestLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
        server->enqueue(ScriptedResponse::json(200, R"({"ok":true})"));
        const auto result = QCoro::waitFor(capture(pb->send(QStringLiteral("api/x"))));
        QVERIFY(!result.error);
        QCOMPARE(result.value->dump(), std::string(R"({"ok":true})"));
    }

    // getToken POSTs with the login's Authorization and no body. getUrl prefers collectionId,
    // encodes the file name as one segment and escapes '+' in the token query.
    void fileTokenAndUrl() {
        store->save(fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600), RecordModel());
        server->enqueue(ScriptedResponse::json(200, R"({"token":"ftok.x+y"})"));
        const auto token = QCoro::waitFor(capture(pb->files().getToken()));
        QVERIFY(!token.error);
        QCOMPARE(*token.value, QStringLiteral("ftok.x+y"));
        QCOMPARE(server->lastRequest().method, QByteArray("POST"));
        QCOMPARE(server->lastRequest().path, QByteArray("/api/files/token"));
        QVERIFY(server->lastRequest().hasHeader("Authorization"));
        QVERIFY(server->lastRequest().body.isEmpty());

        const RecordModel purchase(
            Json{{"id", "p1"}, {"collectionId", "pbc_12"}, {"collectionName", "purchases"}});
        QCOMPARE(pb->files().getUrl(purchase, QStringLiteral("rechnung 7_ä.pdf"), *token.value).toEncoded(),
                 (server->baseUrl() +
                  QStringLiteral("/api/files/pbc_12/p1/rechnung%207_%C3%A4.pdf?token=ftok.x%2By"))
                     .toLatin1());
        // An empty collectionId falls back to collectionName.
        const RecordModel byName(Json{{"id", "p1"}, {"collectionId", ""}, {"collectionName", "purchases"}});
        QCOMPARE(pb->files().getUrl(byName, QStringLiteral("a.pdf")).toEncoded(),
                 (server->baseUrl() + QStringLiteral("/api/files/purchases/p1/a.pdf")).toLatin1());
        // An empty file name or a record without id gives an empty URL instead of a partial
        // address.
        QVERIFY(pb->files().getUrl(purchase, QString()).isEmpty());
        QVERIFY(
            pb->files().getUrl(RecordModel(Json{{"collectionId", "c"}}), QStringLiteral("a.pdf")).isEmpty());
    }

    // A download gives the bytes of a 2xx answer; a refused one its status, a lost one no status.
    void downloadAnswers_data() {
        QTest::addColumn<int>("kind"); // 0 answer, 1 drop
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errorStatus"); // -1: no error
        QTest::newRow("bytes") << 0 << 200 << -1;
        QTest::newRow("not found") << 0 << 404 << 404;
        QTest::newRow("redirect not followed") << 0 << 302 << 302;
        QTest::newRow("connection dropped") << 1 << 0 << 0;
    }

    void downloadAnswers() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(int, errorStatus);
        // The download sends the stored token as it is, here a plain three-part string, on every
        // attempt.
        store->save(QStringLiteral("tok.en.value"), RecordModel(Json{{"id", "u1"}}));
        if (kind == 1) {
            // The network layer tries a dropped GET once more.
            server->enqueue(ScriptedResponse::drop());
            server->enqueue(ScriptedResponse::drop());
        } else {
            server->enqueue(ScriptedResponse::text(status, "%PDF-1.4", "application/pdf"));
        }
        const auto result = QCoro::waitFor(
            capture(pb->files().download(QStringLiteral("/api/fennaquist/purchases/p1/invoice"))));
        // Every attempt, including the repeated one after a drop, goes to the same path with the
        // same token.
        QVERIFY(!server->requests().isEmpty());
        for (const RecordedRequest& request : server->requests()) {
            QCOMPARE(request.path, QByteArray("/api/fennaquist/purchases/p1/invoice"));
            QCOMPARE(request.header("Authorization"), QByteArray("tok.en.value"));
        }
        if (errorStatus < 0) {
            QVERIFY(!result.error);
            QCOMPARE(result.value, std::optional<QByteArray>(QByteArray("%PDF-1.4")));
            return;
        }
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), errorStatus);
        // Only the failure without a status counts as an abort; a 302 is not followed and is
        // reported with its own status.
        QCOMPARE(result.error->isAbort(), errorStatus == 0);
    }

    // The token goes with a download only to the backend's own scheme, host and port.
    void downloadOriginCheck_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << "https://kasse.example/api/x"
                              << "https://kasse.example/" << true;
        QTest::newRow("default port spelled out") << "https://kasse.example:443/x"
                                                  << "https://kasse.example" << true;
        QTest::newRow("host case") << "http://KASSE.example:8090/x"
                                   << "http://kasse.example:8090" << true;
        QTest::newRow("other port") << "http://kasse.example:8091/x"
                                    << "http://kasse.example:8090" << false;
        QTest::newRow("other scheme") << "http://kasse.example/x"
                                      << "https://kasse.example" << false;
        QTest::newRow("other host") << "https://evil.example/x"
                                    << "https://kasse.example" << false;
        QTest::newRow("suffix host") << "https://kasse.example.evil.example/x"
                                     << "https://kasse.example" << false;
    }

    void downloadOriginCheck() {
        QFETCH(QString, url);
        QFETCH(QString, base);
        QFETCH(bool, same);
        QCOMPARE(pocketbase::FileService::isBackendOrigin(QUrl(url), base), same);
    }

    // A download address that a backend answer names: user info smuggled into it is dropped.
    void downloadUrlDropsSmuggledUserInfo() {
        // The leading '@' makes evil.example the host. The user info in front of it is dropped,
        // and since the origin differs from the backend, the token would not go along.
        const QUrl url = pocketbase::FileService::downloadUrl(QStringLiteral("http://127.0.0.1:8090/"),
                                                              QStringLiteral("@evil.example:99/x"));
        QCOMPARE(url.host(), QStringLiteral("evil.example"));
        QVERIFY(url.userInfo().isEmpty());
        QVERIFY(!pocketbase::FileService::isBackendOrigin(url, QStringLiteral("http://127.0.0.1:8090/")));
        // A plain path is resolved against the base's scheme, host and port.
        QCOMPARE(pocketbase::FileService::downloadUrl(QStringLiteral("http://127.0.0.1:8090/"),
                                                      QStringLiteral("/a/b")),
                 QUrl(QStringLiteral("http://127.0.0.1:8090/a/b")));
    }
};

// Same entry point as the AuthStore tests: a QCoreApplication event loop for the coroutines and
// QTRY_* macros.
QTEST_GUILESS_MAIN(TestPocketBaseClient)
#include "tst_pocketbase_client.moc"
