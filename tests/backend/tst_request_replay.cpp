// The write guard in process, over a real database and the router: a repeat with the same key is
// answered with the first answer and books nothing, another request under the key is refused, users'
// keys never meet, kept answers expire after a day, refusals keep nothing, and a repeat that arrives
// while its first request is still being answered is refused. The time comes from a clock the test sets.

#include "backend/auth/auth_user.h"
#include "backend/http/api_error.h"
#include "backend/http/idempotency_guard.h"
#include "backend/http/router.h"
#include "backend/routes/route_helpers.h"
#include "backend/store/database.h"
#include "backend/store/migrations.h"
#include "backend/store/record_store.h"

#include <QTemporaryDir>
#include <QTest>

using namespace backend;

namespace {

constexpr qint64 kStart = 1'800'000'000'000; // some day in 2027, in ms since the epoch
const QByteArray kKey = QByteArrayLiteral("4b1c0d2e-5f60-4a7b-8c9d-0e1f2a3b4c5d");

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray replayed; // the Idempotency-Replayed header

    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
    QString message() const {
        const Json j = json();
        return j.is_object() && j.contains("message") ? fromStd(j["message"].get<std::string>()) : QString();
    }
};

} // namespace

class TestRequestReplay final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<RecordStore> m_store;
    std::unique_ptr<IdempotencyGuard> m_guard;
    std::unique_ptr<Router> m_router;
    qint64 m_now = kStart;
    int m_runs = 0; // how often a route ran
    int m_databases = 0;

    std::shared_ptr<const AuthUser> user(const char* id) {
        Record record;
        record.id = QString::fromLatin1(id);
        return std::make_shared<AuthUser>(AuthUser{record, Role::Service});
    }

    Answer send(const QByteArray& method, const QString& path, const QByteArray& body,
                const QByteArray& key = kKey, const char* who = "usr000000000001") {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!key.isNull())
            headers.append({QByteArrayLiteral("Idempotency-Key"), key});
        Request request(method, path, {}, headers, body, QHostAddress(QHostAddress::LocalHost));
        if (who)
            request.setAuth(user(who));
        const Response response = m_router->dispatch(request);
        Answer out{response.status(), response.body(), {}};
        for (const auto& [name, value] : response.headers()) {
            if (name == "Idempotency-Replayed")
                out.replayed = value;
        }
        return out;
    }

    // What the bookings wrote: a counter each booking moves on by one.
    qint64 booked() {
        Rows rows =
            m_db->exec(QStringLiteral("SELECT COALESCE(MAX(value), 0) FROM _counters WHERE name = 'b'"));
        return rows.next() ? rows.value(0).toLongLong() : -1;
    }
    qint64 keptAnswers() {
        Rows rows = m_db->exec(QStringLiteral("SELECT count(*) FROM _request_keys"));
        return rows.next() ? rows.value(0).toLongLong() : -1;
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        m_router.reset();
        m_guard.reset();
        m_store.reset();
        m_db.reset();
        // A database of its own for every test.
        m_db = std::make_unique<Database>(m_dir.filePath(QStringLiteral("data%1.db").arg(++m_databases)));
        m_db->migrate(Schema::shop(), migrations());
        m_store = std::make_unique<RecordStore>(*m_db, Schema::shop());
        m_now = kStart;
        m_runs = 0;
        m_guard = std::make_unique<IdempotencyGuard>(*m_store, [this] { return m_now; });
        m_router = std::make_unique<Router>();
        m_router->setWriteGuard([this](Request& request, const std::function<Response()>& route) {
            return m_guard->run(request, route);
        });
        // A booking: moves the counter on and answers its new value.
        const auto book = [this](Request&) {
            ++m_runs;
            const qint64 n = runBooking(*m_store, [this] { return m_db->nextCounter(QStringLiteral("b")); });
            Json out = Json::object();
            out["booked"] = n;
            return Response::json(200, out);
        };
        m_router->post(QStringLiteral("/api/fennaquist/book/{id}"), book);
        m_router->put(QStringLiteral("/api/fennaquist/book/{id}"), book);
        m_router->post(QStringLiteral("/api/fennaquist/ignored"), book, Router::Keys::Ignored);
        m_router->del(QStringLiteral("/api/fennaquist/book/{id}"), [this](Request&) {
            ++m_runs;
            runBooking(*m_store, [this] { m_db->nextCounter(QStringLiteral("b")); });
            return Response::noContent();
        });
        // Books, then refuses: the booking must not stay.
        m_router->post(QStringLiteral("/api/fennaquist/refuse"), [this](Request&) -> Response {
            ++m_runs;
            runBooking(*m_store, [this] { m_db->nextCounter(QStringLiteral("b")); });
            throw ApiError::badRequest(QStringLiteral("Abgelehnt."));
        });
        // Sends the same request again while it is being answered, as a route that lets other requests
        // in would; answers what the inner request got.
        m_router->post(QStringLiteral("/api/fennaquist/reenter"), [this](Request& request) {
            ++m_runs;
            Request again(request.method(), request.path(), {},
                          {{QByteArrayLiteral("Idempotency-Key"), request.header("Idempotency-Key")}},
                          request.body(), request.remoteAddress());
            again.setAuth(user(request.auth()->id().toLatin1().constData()));
            const Response inner = m_router->dispatch(again);
            Json out = Json::object();
            out["inner"] = inner.status();
            out["innerBody"] = Json::parse(inner.body().toStdString(), nullptr, false);
            return Response::json(200, out);
        });
    }

    void aRepeatGetsTheFirstAnswerAndBooksNothing_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("POST") << QByteArrayLiteral("POST");
        QTest::newRow("PUT") << QByteArrayLiteral("PUT");
        QTest::newRow("DELETE") << QByteArrayLiteral("DELETE");
    }
    void aRepeatGetsTheFirstAnswerAndBooksNothing() {
        QFETCH(QByteArray, method);
        const QString path = QStringLiteral("/api/fennaquist/book/a1");
        const QByteArray body = method == "DELETE" ? QByteArray() : QByteArrayLiteral("{\"n\":1}");
        const Answer first = send(method, path, body);
        QVERIFY2(first.status / 100 == 2, first.body.constData());
        QVERIFY(first.replayed.isEmpty());
        for (int i = 0; i < 3; ++i) {
            const Answer repeat = send(method, path, body);
            QCOMPARE(repeat.status, first.status);
            QCOMPARE(repeat.body, first.body);
            QCOMPARE(repeat.replayed, QByteArrayLiteral("true"));
        }
        QCOMPARE(m_runs, 1);
        QCOMPARE(booked(), 1);
        // A new key is a new action.
        QCOMPARE(send(method, path, body, QByteArrayLiteral("another-action")).replayed, QByteArray());
        QCOMPARE(booked(), 2);
    }

    void theKeyWithAnotherRequestIsRefused_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("another body")
            << QByteArrayLiteral("POST") << QStringLiteral("/api/fennaquist/book/a1")
            << QByteArrayLiteral("{\"n\":2}");
        QTest::newRow("another path")
            << QByteArrayLiteral("POST") << QStringLiteral("/api/fennaquist/book/a2")
            << QByteArrayLiteral("{\"n\":1}");
        QTest::newRow("another method")
            << QByteArrayLiteral("PUT") << QStringLiteral("/api/fennaquist/book/a1")
            << QByteArrayLiteral("{\"n\":1}");
    }
    void theKeyWithAnotherRequestIsRefused() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Answer first = send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{\"n\":1}");
        QCOMPARE(first.status, 200);
        const Answer other = send(method, path, body);
        QCOMPARE(other.status, 409);
        QVERIFY2(other.message().contains(QStringLiteral("anderen Anfrage")), other.body.constData());
        QVERIFY(other.json()["code"] == Json(409));
        QCOMPARE(booked(), 1);
        // The first request's repeat is still answered.
        QCOMPARE(send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{\"n\":1}").body, first.body);
    }

    void keysOfDifferentUsersNeverMeet() {
        const Answer alice =
            send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}", kKey, "usr00000000000a");
        const Answer bob =
            send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}", kKey, "usr00000000000b");
        QVERIFY(alice.json()["booked"] == Json(1));
        QVERIFY(bob.json()["booked"] == Json(2));
        QVERIFY(bob.replayed.isEmpty());
        QCOMPARE(send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}", kKey, "usr00000000000a").body,
                 alice.body);
        QCOMPARE(booked(), 2);
    }

    void anAnswerIsKeptForADayAndThenPurged() {
        const QString path = QStringLiteral("/api/fennaquist/book/a1");
        const Answer first = send("POST", path, "{}");
        m_now += IdempotencyGuard::kKeepMs - 1;
        QCOMPARE(send("POST", path, "{}").replayed, QByteArrayLiteral("true"));
        QCOMPARE(booked(), 1);

        // Older than a day: the key is free again, and the request books as a new one.
        m_now += 2;
        const Answer late = send("POST", path, "{}");
        QVERIFY(late.replayed.isEmpty());
        QVERIFY(late.json()["booked"] == Json(2));
        QCOMPARE(send("POST", path, "{}").body, late.body);

        // Another key's answer, and a purge once its hour has come: the day-old entries go.
        m_now += IdempotencyGuard::kKeepMs + IdempotencyGuard::kPurgeEveryMs;
        QCOMPARE(keptAnswers(), 1);
        send("POST", path, "{}", QByteArrayLiteral("later"));
        QCOMPARE(keptAnswers(), 1);
        QCOMPARE(booked(), 3);
    }

    void aRefusalKeepsNothing() {
        for (int i = 1; i <= 2; ++i) {
            const Answer refused = send("POST", QStringLiteral("/api/fennaquist/refuse"), "{}");
            QCOMPARE(refused.status, 400);
            QCOMPARE(refused.message(), QStringLiteral("Abgelehnt."));
            QVERIFY(refused.replayed.isEmpty());
            QCOMPARE(m_runs, i); // the same request may be sent again, and runs again
        }
        QCOMPARE(booked(), 0);
        QCOMPARE(keptAnswers(), 0);
        // After a refusal the key can carry the corrected request.
        QCOMPARE(send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}").status, 200);
    }

    void malformedKeysAreRefused_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("201 characters") << QByteArray(201, 'k');
        QTest::newRow("control character") << QByteArrayLiteral("ab\x01"
                                                                "cd");
        QTest::newRow("not ASCII") << QByteArrayLiteral("schl\xc3\xbcssel");
    }
    void malformedKeysAreRefused() {
        QFETCH(QByteArray, key);
        const Answer refused = send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}", key);
        QCOMPARE(refused.status, 400);
        QVERIFY2(refused.message().contains(QStringLiteral("Idempotency-Key")), refused.body.constData());
        QCOMPARE(m_runs, 0);
        QCOMPARE(send("POST", QStringLiteral("/api/fennaquist/book/a1"), "{}", QByteArray(200, 'k')).status,
                 200);
    }

    void withoutKeyUserOrGuardEveryRequestRuns_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("no key") << QStringLiteral("/api/fennaquist/book/a1") << QByteArray() << true;
        QTest::newRow("no user") << QStringLiteral("/api/fennaquist/book/a1") << kKey << false;
        QTest::newRow("route ignores keys") << QStringLiteral("/api/fennaquist/ignored") << kKey << true;
    }
    void withoutKeyUserOrGuardEveryRequestRuns() {
        QFETCH(QString, path);
        QFETCH(QByteArray, key);
        QFETCH(bool, signedIn);
        for (int i = 0; i < 2; ++i)
            QVERIFY(send("POST", path, "{}", key, signedIn ? "usr000000000001" : nullptr).replayed.isEmpty());
        QCOMPARE(m_runs, 2);
        QCOMPARE(keptAnswers(), 0);
    }

    void aRepeatDuringItsFirstRequestIsRefused() {
        const Answer outer = send("POST", QStringLiteral("/api/fennaquist/reenter"), "{}");
        QCOMPARE(outer.status, 200);
        QVERIFY(outer.json()["inner"] == Json(409));
        QVERIFY(fromStd(outer.json()["innerBody"]["message"].get<std::string>())
                    .contains(QStringLiteral("bereits bearbeitet")));
        QCOMPARE(m_runs, 1);
        // Once answered, the repeat gets the answer.
        QCOMPARE(send("POST", QStringLiteral("/api/fennaquist/reenter"), "{}").body, outer.body);
    }
};

QTEST_GUILESS_MAIN(TestRequestReplay)
#include "tst_request_replay.moc"
