// Opening and aborting TSS transactions, checked on the wire against a scripted server.
#include "products/api_test_util.h"
#include "support/scripted_http_server.h"

#include "common/types.h"
#include "payments/tss_service.h"

#include <QRegularExpression>
#include <QTest>

using fqtest::RecordedRequest;
using fqtest::runTask;
using fqtest::ScriptedHttpServer;
using fqtest::ScriptedResponse;

// Declared before the first QTest::addColumn<ScriptedResponse>: declared after it, an optimised build
// sees the type registered twice and does not compile.
Q_DECLARE_METATYPE(ScriptedResponse)

class TestTssService final : public QObject {
    Q_OBJECT

private:
    // TssService is called without a client, and its requests land on this session's server, where
    // the checks read them.
    fqtest::ScriptedSession scripted;

private Q_SLOTS:
    // Starts a scripted server before every slot, so requestCount and requests() hold only that
    // slot's traffic; cleanup stops it afterwards.
    void init() { QVERIFY(scripted.start()); }

    void cleanup() { scripted.stop(); }

    // Each opening names itself with a fresh version-4 UUID.
    void startSendsAFreshRequestId() {
        // Answers are served in queue order, so the first startSession gets tss-a and the second
        // gets tss-b.
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"tss_id\":\"tss-a\"}"));
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"tss_id\":\"tss-b\"}"));
        const auto first = runTask(TssService::startSession());
        const auto second = runTask(TssService::startSession());
        QCOMPARE(first.value, std::optional<QString>(QStringLiteral("tss-a")));
        QCOMPARE(second.value, std::optional<QString>(QStringLiteral("tss-b")));

        // Matches the start route with a lowercase version-4 UUID: the third group starts with 4,
        // and the fourth starts with 8, 9, a or b.
        static const QRegularExpression route(
            QStringLiteral("^/api/fennaquist/tss/"
                           "([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})/start$"));
        QStringList ids;
        for (const RecordedRequest& request : scripted.server()->requests()) {
            QCOMPARE(request.method, QByteArray("GET"));
            // The id travels only in the path, as a GET with no query and no body.
            QCOMPARE(request.rawQuery, QByteArray());
            QCOMPARE(request.body, QByteArray());
            const QRegularExpressionMatch match = route.match(QString::fromLatin1(request.path));
            QVERIFY2(match.hasMatch(), request.path.constData());
            ids << match.captured(1);
        }
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids.at(0) != ids.at(1));
    }

    // An answer without a text "tss_id" is a failed start, with a message to show after "TSS Fehler: ".
    void startAnswerWithoutTextId_data() {
        QTest::addColumn<QByteArray>("body");
        // Each row is a 200 answer, so the failure comes from reading the body, not from HTTP.
        QTest::newRow("number") << QByteArray("{\"tss_id\":42}");
        QTest::newRow("missing") << QByteArray("{\"id\":\"tss-a\"}");
        QTest::newRow("null") << QByteArray("{\"tss_id\":null}");
        QTest::newRow("not an object") << QByteArray("[\"tss-a\"]");
        QTest::newRow("empty body") << QByteArray();
    }

    void startAnswerWithoutTextId() {
        QFETCH(QByteArray, body);
        scripted.server()->enqueue(ScriptedResponse::json(200, body));
        const auto result = runTask(TssService::startSession());
        QVERIFY(!result.value);
        // The failure surfaces as a RecordFormatError rather than a ClientException, and its
        // message names the missing field.
        const auto error = result.errorAs<RecordFormatError>();
        QVERIFY(error);
        QVERIFY(error->message().contains(QStringLiteral("tss_id")));
    }

    // Backend failures reach the caller unchanged; nothing is retried.
    void startFailurePassesThrough() {
        scripted.server()->enqueue(
            ScriptedResponse::json(503, "{\"code\":503,\"message\":\"TSS nicht erreichbar\",\"data\":{}}"));
        const auto result = runTask(TssService::startSession());
        const auto error = result.errorAs<pocketbase::ClientException>();
        QVERIFY(error);
        QCOMPARE(error->statusCode(), 503);
        QCOMPARE(error->message(), QStringLiteral("TSS nicht erreichbar"));
        // Only one request was made: a 503 is not retried.
        QCOMPARE(scripted.server()->requestCount(), 1);
    }

    void abortOnTheWire() {
        // Abort does not read the answer's body, so any 200 object counts as success.
        scripted.server()->enqueue(ScriptedResponse::json(200, "{\"whatever\":true}"));
        const auto result = runTask(TssService::abortSession(QStringLiteral("tss-42")));
        QVERIFY(!result.error);
        const RecordedRequest& request = scripted.server()->lastRequest();
        QCOMPARE(request.method, QByteArray("GET"));
        // The id is put into the path as given.
        QCOMPARE(request.path, QByteArray("/api/fennaquist/tss/tss-42/cancel"));
        QCOMPARE(request.body, QByteArray());
    }

    void abortFailurePassesThrough_data() {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown id") << ScriptedResponse::json(404,
                                                              "{\"code\":404,\"message\":\"x\",\"data\":{}}")
                                    << 404;
        QTest::newRow("already finished")
            << ScriptedResponse::json(409, "{\"code\":409,\"message\":\"x\",\"data\":{}}") << 409;
        // A dropped connection has no HTTP status, so the error reports 0.
        QTest::newRow("unreachable") << ScriptedResponse::drop() << 0;
    }

    void abortFailurePassesThrough() {
        QFETCH(ScriptedResponse, response);
        QFETCH(int, status);
        // Every request gets it: the network layer resends once after a dropped connection.
        scripted.server()->setHandler([response](const RecordedRequest&) { return response; });
        const auto result = runTask(TssService::abortSession(QStringLiteral("tss-42")));
        const auto error = result.errorAs<pocketbase::ClientException>();
        QVERIFY(error);
        QCOMPARE(error->statusCode(), status);
    }
};

QTEST_GUILESS_MAIN(TestTssService)
#include "tst_tss_service.moc"
