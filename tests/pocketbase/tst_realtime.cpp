// The realtime client against a scripted event stream.
#include "pocketbase/pb_test_util.h"
#include "support/scripted_http_server.h"

#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/realtime_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace pocketbase;
using fqtest::capture;
using fqtest::RecordedRequest;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;

namespace {

// JSON written with ' for " so the test data stays readable.
QByteArray js(const char* text) {
    // Every ' becomes ", including any inside a value, so test text cannot hold a literal
    // apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// Collects the events one listener receives.
struct Received {
    // Events are appended in the order the listener is called, so index 0 is the first delivery.
    QList<RecordSubscriptionEvent> events;
    // The lambda captures this, so the Received must outlive the subscription; each test keeps its
    // Received objects on the stack for the whole test function.
    SubscriptionListener listener() {
        return [this](const RecordSubscriptionEvent& e) {
            events.append(e);
        };
    }
};

} // namespace

// Each test gets a fresh scripted server, auth store and client from init, and cleanup tears them
// down again, so no queued replies, counters or streams carry over between tests.
class TestRealtime : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<AuthStore> store;
    std::unique_ptr<PocketBase> pb;
    QList<ScriptedResponse> streamReplies; // answers to the next GETs; then an event stream
    QList<ScriptedResponse> postReplies;   // answers to the next subscription posts; then 204
    bool autoConnect = true;               // send PB_CONNECT as soon as a stream opens
    // Counts streams opened since init and numbers the PB_CONNECT ids, so the first stream says
    // client1 and a reconnect says client2.
    int streams = 0;
    // Kept so tests can compare the Authorization header of subscription posts with it.
    QString token;

    // Only valid while pb is set; after pb.reset() it must not be called.
    RealtimeService& realtime() { return pb->realtime(); }

    // Keeps only /api/realtime requests of the given method, in the order the server recorded
    // them, so at(0) is the earliest.
    QList<RecordedRequest> requests(const QByteArray& method) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server->requests()) {
            if (r.method == method && r.path == "/api/realtime")
                out.append(r);
        }
        return out;
    }
    QList<RecordedRequest> posts() const { return requests("POST"); }
    QList<RecordedRequest> gets() const { return requests("GET"); }

    // Builds the expected subscription body for a byte-for-byte comparison, so topics must be
    // listed in the order the client is expected to send them.
    QByteArray subscriptionBody(const char* clientId, const QStringList& topics) const {
        Json body = {{"clientId", clientId}, {"subscriptions", Json::array()}};
        for (const QString& t : topics)
            body["subscriptions"].push_back(t.toStdString());
        return QByteArray::fromStdString(body.dump());
    }

    // Blocks in QCoro::waitFor until the subscribe task finishes; on failure it logs the error and
    // returns an empty UnsubscribeFunc, which the QVERIFY calls treat as a failed subscription.
    UnsubscribeFunc subscribe(const QString& topic, Received& into, QObject* context = nullptr) {
        auto result = QCoro::waitFor(capture(realtime().subscribe(topic, context, into.listener())));
        if (result.error)
            qWarning() << result.error->toString();
        return result.value.value_or(UnsubscribeFunc());
    }

private Q_SLOTS:
    // Runs before every test, so the reply queues, autoConnect and the stream counter always start
    // from their defaults.
    void init() {
        streamReplies.clear();
        postReplies.clear();
        autoConnect = true;
        streams = 0;
        server = std::make_unique<ScriptedHttpServer>();
        QVERIFY(server->listen());
        // GETs consume queued streamReplies first and then fall back to an open event stream;
        // POSTs consume postReplies first and then get 204; any other request gets 404.
        server->setHandler([this](const RecordedRequest& r) {
            if (r.path == "/api/realtime" && r.method == "GET")
                return streamReplies.isEmpty() ? ScriptedResponse::eventStream() : streamReplies.takeFirst();
            if (r.path == "/api/realtime" && r.method == "POST")
                return postReplies.isEmpty() ? ScriptedResponse::noContent() : postReplies.takeFirst();
            return ScriptedResponse::json(404, "{}");
        });
        // With autoConnect on, each new stream gets PB_CONNECT at once with id clientN, where N is
        // the number of streams opened so far; tests spot reconnects by that number.
        connect(server.get(), &ScriptedHttpServer::streamOpened, this, [this] {
            ++streams;
            if (!autoConnect)
                return;
            const QByteArray id = "client" + QByteArray::number(streams);
            server->pushEvent(id, "PB_CONNECT", "{\"clientId\":\"" + id + "\"}");
        });
        store = std::make_unique<AuthStore>();
        // Expires an hour after now, so it stays unexpired while the test runs.
        token = fqtest::tokenExpiringAt(QDateTime::currentSecsSinceEpoch() + 3600);
        store->save(token, RecordModel(Json{{"id", "u1"}}));
        // The client receives the store as a raw pointer, which is why cleanup resets pb before
        // store.
        pb = std::make_unique<PocketBase>(server->baseUrl(), store.get());
    }

    void cleanup() {
        // pb goes first because it holds a pointer to the store and connections to the server.
        pb.reset();
        store.reset();
        server.reset();
    }

    void subscribeOpensTheStreamAndPostsTheTopics() {
        Received got;
        QVERIFY(subscribe(QStringLiteral("sumup_transactions/abc123"), got));
        // A single subscribe opens exactly one stream.
        QCOMPARE(gets().size(), 1);
        const RecordedRequest stream = gets().at(0);
        QVERIFY(stream.rawQuery.isEmpty());
        QVERIFY(!stream.hasHeader("Authorization"));          // the stream carries none of the usual headers
        QVERIFY(stream.header("Accept-Language") != "en-US"); // only the network stack's own default
        QVERIFY(!stream.hasHeader("Content-Type"));
        QCOMPARE(stream.header("Accept"), QByteArray("text/event-stream"));

        QCOMPARE(posts().size(), 1);
        const RecordedRequest post = posts().at(0);
        QCOMPARE(post.body, subscriptionBody("client1", {QStringLiteral("sumup_transactions/abc123")}));
        // Unlike the stream GET, the post carries the stored token as its Authorization header.
        QCOMPARE(post.header("Authorization"), token.toLatin1()); // through the ordinary request path
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(post.header("Accept-Language"), QByteArray("en-US"));
        QVERIFY(realtime().isConnected());
        QCOMPARE(realtime().clientId(), QStringLiteral("client1"));
        QCOMPARE(realtime().topics(), QStringList{QStringLiteral("sumup_transactions/abc123")});
    }

    void subscribeCompletesOnlyAfterThePost() {
        // The post is held unanswered, so the test controls when subscribe may finish.
        postReplies = {ScriptedResponse::hold()};
        Received got;
        const auto pending =
            fqtest::start(realtime().subscribe(QStringLiteral("t/1"), nullptr, got.listener()));
        QTRY_COMPARE(server->heldRequests(), 1);
        QVERIFY(!pending->done);
        // The held post is the newest request, so its index is requestCount() - 1.
        server->answerHeld(server->requestCount() - 1, ScriptedResponse::noContent());
        QTRY_VERIFY(pending->done);
        QVERIFY(!pending->error);
        QVERIFY(*pending->value);
    }

    // The extra handler sends a raw frame with no id line, so the client id has to come from the
    // clientId field in the data.
    void clientIdFallsBackToTheData() {
        autoConnect = false;
        connect(server.get(), &ScriptedHttpServer::streamOpened, this,
                [this] { server->push("event:PB_CONNECT\ndata:{\"clientId\":\"fromData\"}\n\n"); });
        Received got;
        QVERIFY(subscribe(QStringLiteral("t/1"), got));
        QCOMPARE(posts().size(), 1);
        QCOMPARE(posts().at(0).body, subscriptionBody("fromData", {QStringLiteral("t/1")}));
    }

    void eventsReachOnlyTheirTopicsListeners() {
        Received a1, a2, b;
        QVERIFY(subscribe(QStringLiteral("sumup_transactions/a"), a1));
        QVERIFY(subscribe(QStringLiteral("sumup_transactions/b"), b));
        // a2 joins a topic that is already subscribed, so the post count stays at 2 and the second
        // post lists both topics.
        QVERIFY(subscribe(QStringLiteral("sumup_transactions/a"), a2)); // the topic is known: no post
        QCOMPARE(posts().size(), 2);
        QCOMPARE(posts().at(1).body, subscriptionBody("client1", {QStringLiteral("sumup_transactions/a"),
                                                                  QStringLiteral("sumup_transactions/b")}));

        server->pushEvent("client1", "sumup_transactions/a",
                          js("{'action':'update','record':{'id':'a','status':'SUCCESSFUL','amount':12.5}}"));
        // Both listeners of topic a receive the same event.
        QTRY_COMPARE(a1.events.size(), 1);
        QTRY_COMPARE(a2.events.size(), 1);
        QCOMPARE(a1.events.at(0).action, QStringLiteral("update"));
        QVERIFY(a1.events.at(0).record);
        QCOMPARE(a1.events.at(0).record->getStringValue(QStringLiteral("status")),
                 QStringLiteral("SUCCESSFUL"));
        QCOMPARE(a2.events.at(0).record->getDoubleValue(QStringLiteral("amount")), 12.5);

        // non-object data is wrapped; text that is no JSON too; an unknown topic reaches nobody
        server->pushEvent("client1", "sumup_transactions/b", "5");
        server->pushEvent("client1", "sumup_transactions/c", js("{'action':'create'}"));
        server->pushEvent("client1", "sumup_transactions/b", "kein JSON");
        // Two events, not three: the event for topic c, which nobody subscribed, is not delivered.
        QTRY_COMPARE(b.events.size(), 2);
        // The bare number 5 arrives wrapped as {"data":5}, with an empty action and no record.
        QCOMPARE(QString::fromStdString(b.events.at(0).data.dump()), QStringLiteral("{\"data\":5}"));
        QCOMPARE(b.events.at(0).action, QString());
        QVERIFY(!b.events.at(0).record);
        QCOMPARE(QString::fromStdString(b.events.at(1).data.dump()),
                 QStringLiteral("{\"data\":\"kein JSON\"}"));
        QCOMPARE(a1.events.size(), 1);

        // CRLF line ends, a comment, a repeated data line, a message split across writes and a
        // character split between its bytes
        const QByteArray data = js("{'action':'delete','record':{'id':'b','name':'Müsli'}}");
        // The frame opens with a comment line and a blank line and uses CRLF ends; the test
        // expects the later of the two data lines to be used, so the event still parses as the
        // delete record.
        const QByteArray raw =
            ":ping\r\n\r\nid:client1\r\nevent:sumup_transactions/b\r\ndata:old\r\ndata:" + data + "\r\n\r\n";
        // Cuts right after the first byte of the two-byte UTF-8 ü (0xC3 0xBC), so the first write
        // ends in the middle of a character.
        const qsizetype cut = raw.indexOf("\xC3") + 1;
        server->push(raw.left(cut));
        // Lets the client read the first half before the rest is pushed, so the frame really
        // arrives in two separate writes.
        QCoreApplication::processEvents();
        server->push(raw.mid(cut));
        QTRY_COMPARE(b.events.size(), 3);
        QCOMPARE(b.events.at(2).action, QStringLiteral("delete"));
        QCOMPARE(b.events.at(2).record->getStringValue(QStringLiteral("name")), QStringLiteral("Müsli"));
        QCOMPARE(a1.events.size(), 1);
        QCOMPARE(a2.events.size(), 1);
    }

    void unsubscribeResubmitsAndTheLastClosesTheStream() {
        Received a, b;
        const UnsubscribeFunc unsubscribeA = subscribe(QStringLiteral("t/a"), a);
        const UnsubscribeFunc unsubscribeB = subscribe(QStringLiteral("t/b"), b);
        QCOMPARE(posts().size(), 2);
        // Both subscriptions share one stream.
        QCOMPARE(server->openStreams(), 1);

        QVERIFY(!QCoro::waitFor(capture(unsubscribeA())).error);
        // Removing topic a sends a new post listing only the remaining topic b.
        QCOMPARE(posts().size(), 3);
        QCOMPARE(posts().at(2).body, subscriptionBody("client1", {QStringLiteral("t/b")}));
        QVERIFY(!QCoro::waitFor(capture(unsubscribeA())).error); // twice is harmless
        QCOMPARE(posts().size(), 3);

        QSignalSpy disconnected(&realtime(), &RealtimeService::disconnected);
        QVERIFY(!QCoro::waitFor(capture(unsubscribeB())).error);
        QCOMPARE(posts().size(), 3); // no post for the last topic: the stream is closed instead
        QVERIFY(!realtime().isConnected());
        QCOMPARE(realtime().clientId(), QString());
        QVERIFY(realtime().topics().isEmpty());
        // QTRY waits because the disconnected signal and the server-side close both arrive through
        // the event loop.
        QTRY_COMPARE(disconnected.size(), 1);
        QTRY_COMPARE(server->openStreams(), 0);

        // a new subscription opens a new stream
        QVERIFY(subscribe(QStringLiteral("t/c"), a));
        // This is the second stream, so the new subscription is posted under client2.
        QCOMPARE(gets().size(), 2);
        QCOMPARE(posts().last().body, subscriptionBody("client2", {QStringLiteral("t/c")}));
    }

    void unsubscribeByTopic() {
        Received a1, a2, b;
        QVERIFY(subscribe(QStringLiteral("t/a"), a1));
        QVERIFY(subscribe(QStringLiteral("t/a"), a2));
        QVERIFY(subscribe(QStringLiteral("t/b"), b));
        // Unsubscribing by topic removes both listeners of t/a at once and resubmits the remaining
        // topic.
        QVERIFY(!QCoro::waitFor(capture(realtime().unsubscribe(QStringLiteral("t/a")))).error);
        QCOMPARE(posts().last().body, subscriptionBody("client1", {QStringLiteral("t/b")}));
        // With no topic argument every listener goes, and since no topic is left the stream
        // closes.
        QVERIFY(!QCoro::waitFor(capture(realtime().unsubscribe())).error);
        QVERIFY(realtime().topics().isEmpty());
        QTRY_COMPARE(server->openStreams(), 0);
    }

    void destroyedContextDropsItsListener() {
        Received a, b;
        auto context = std::make_unique<QObject>();
        QVERIFY(subscribe(QStringLiteral("t/a"), a, context.get()));
        QVERIFY(subscribe(QStringLiteral("t/b"), b));
        // Destroying the context removes its listener without any unsubscribe call; the resulting
        // post is sent later, hence the QTRY below.
        context.reset();
        QTRY_COMPARE(posts().size(), 3);
        QCOMPARE(posts().at(2).body, subscriptionBody("client1", {QStringLiteral("t/b")}));
        QCOMPARE(realtime().topics(), QStringList{QStringLiteral("t/b")});
    }

    void droppedStreamReconnectsAndResubmitsEveryTopic() {
        Received a, b;
        QVERIFY(subscribe(QStringLiteral("t/a"), a));
        QVERIFY(subscribe(QStringLiteral("t/b"), b));
        QSignalSpy disconnected(&realtime(), &RealtimeService::disconnected);
        QSignalSpy connected(&realtime(), &RealtimeService::connected);
        // the first two attempts fail, the third gets a stream again
        streamReplies = {ScriptedResponse::json(503, "{}"), ScriptedResponse::text(502, "Bad Gateway")};

        // Worked counts: GETs are 1 original + 2 failed + 1 successful = 4; the failures open no
        // stream, so the new one is the second and gets client2; posts are 2 initial + 1
        // resubmission of both topics = 3.
        server->closeStreams();
        QTRY_COMPARE(disconnected.size(), 1);
        QTRY_COMPARE(connected.size(), 1);
        QCOMPARE(connected.at(0).at(0).toString(), QStringLiteral("client2"));
        QCOMPARE(gets().size(), 4);
        QCOMPARE(posts().size(), 3);
        QCOMPARE(posts().at(2).body,
                 subscriptionBody("client2", {QStringLiteral("t/a"), QStringLiteral("t/b")}));
        QCOMPARE(posts().at(2).header("Authorization"), token.toLatin1());
        QCOMPARE(realtime().clientId(), QStringLiteral("client2"));

        server->pushEvent("client2", "t/b", js("{'action':'update','record':{'id':'b'}}"));
        QTRY_COMPARE(b.events.size(), 1);
        QVERIFY(a.events.isEmpty());
    }

    void reconnectBacksOff() {
        using std::chrono::milliseconds;
        // One delay per attempt, starting at attempt 0; attempts past the table stay at 2000 ms,
        // as the check for attempt 1000 shows.
        const QList<int> expected{200, 300, 500, 1000, 1200, 1500, 2000, 2000, 2000};
        for (int attempt = 0; attempt < expected.size(); ++attempt)
            QCOMPARE(RealtimeService::reconnectDelay(attempt), milliseconds(expected.at(attempt)));
        QCOMPARE(RealtimeService::reconnectDelay(1000), milliseconds(2000));
    }

    // One row where the server answers with an error status and one where the connection is
    // dropped.
    void openingTheStreamFails_data() {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("error status") << false;
        QTest::newRow("dropped connection") << true;
    }

    void openingTheStreamFails() {
        QFETCH(bool, dropped);
        // the network stack itself tries a dropped GET again, so every attempt is dropped
        if (dropped)
            streamReplies = {ScriptedResponse::drop(), ScriptedResponse::drop(), ScriptedResponse::drop()};
        else
            streamReplies = {
                ScriptedResponse::json(404, js("{'code':404,'message':'Not Found.','data':{}}"))};
        Received got;
        const auto result =
            QCoro::waitFor(capture(realtime().subscribe(QStringLiteral("t/a"), nullptr, got.listener())));
        QVERIFY(result.error);
        // A dropped connection reports status 0 and counts as an abort with no message; the 404
        // row takes its message from the JSON body.
        QCOMPARE(result.error->statusCode(), dropped ? 0 : 404);
        QCOMPARE(result.error->isAbort(), dropped);
        QCOMPARE(result.error->message(), dropped ? QString() : QStringLiteral("Not Found."));
        QVERIFY(realtime().topics().isEmpty());
        QVERIFY(!realtime().isConnected());
        // No post is sent, because the stream never connected.
        QVERIFY(posts().isEmpty());
    }

    void subscriptionPostFails() {
        // Only the subscription post fails; the stream itself opens normally.
        postReplies = {ScriptedResponse::json(403, js("{'code':403,'message':'Nicht erlaubt.','data':{}}"))};
        Received got;
        const auto result =
            QCoro::waitFor(capture(realtime().subscribe(QStringLiteral("t/a"), nullptr, got.listener())));
        QVERIFY(result.error);
        QCOMPARE(result.error->statusCode(), 403);
        QCOMPARE(result.error->message(), QStringLiteral("Nicht erlaubt."));
        // The failed topic is not kept, and with no topic left the stream is closed.
        QVERIFY(realtime().topics().isEmpty());
        QTRY_COMPARE(server->openStreams(), 0);
    }

    void clientDestroyedWhileSubscribing() {
        autoConnect = false; // the stream opens but PB_CONNECT never comes
        Received got;
        const auto pending =
            fqtest::start(realtime().subscribe(QStringLiteral("t/a"), nullptr, got.listener()));
        // The stream is open but never receives PB_CONNECT, so subscribe stays pending.
        QTRY_COMPARE(server->openStreams(), 1);
        QVERIFY(!pending->done);
        // Destroying the client while subscribe is pending must end it with an abort error and
        // close the stream.
        pb.reset();
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->error);
        QVERIFY(pending->error->isAbort());
        QTRY_COMPARE(server->openStreams(), 0);
    }

    void listenerMayUnsubscribeWhileBeingCalled() {
        // Filled inside the listener, so the test can wait for the unsubscribe the listener
        // started.
        std::shared_ptr<fqtest::Outcome<void>> unsubscribed;
        int calls = 0;
        // The listener is built before subscribe returns its UnsubscribeFunc, so it reaches the
        // function through this shared slot, which is filled afterwards.
        auto unsubscribe = std::make_shared<UnsubscribeFunc>();
        const auto result = QCoro::waitFor(capture(
            realtime().subscribe(QStringLiteral("t/a"), nullptr,
                                 [&calls, &unsubscribed, unsubscribe](const RecordSubscriptionEvent&) {
                                     ++calls;
                                     unsubscribed = fqtest::start((*unsubscribe)());
                                 })));
        QVERIFY(result.value);
        *unsubscribe = *result.value;
        // two messages in one write: the second must not reach the listener that left
        server->push("id:client1\nevent:t/a\ndata:{}\n\nid:client1\nevent:t/a\ndata:{}\n\n");
        QTRY_VERIFY(unsubscribed && unsubscribed->done);
        QVERIFY(!unsubscribed->error);
        // Exactly one call shows that the second message in the same write did not reach the
        // listener that left.
        QCOMPARE(calls, 1);
        QTRY_COMPARE(server->openStreams(), 0);
    }
};

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because
// TestRealtime, a Q_OBJECT class, is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
