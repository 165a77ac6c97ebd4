// The login state: token validity, restoring the stored login, notifications and the write queue.
#include "pocketbase/pb_test_util.h"

#include "pocketbase/auth_store.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <stdexcept>

using namespace pocketbase;
using namespace std::chrono_literals;

namespace {

// JSON written with ' for " so the test data stays readable.
QByteArray js(const char* text) {
    // Turns every ' into ", so test JSON written with single quotes can never hold a literal
    // apostrophe; for example {'exp':1} becomes {"exp":1}.
    return QByteArray(text).replace('\'', '"');
}

// A coroutine that finishes at once; the clear hook in aHookThatThrowsAtOnceDoesNotStopTheQueue
// returns it so that its write completes without waiting.
QCoro::Task<void> done() {
    co_return;
}

// 1'700'000'000 seconds plus 500 ms. Expiry times in the rows are in whole seconds, so an exp of
// 1700000000 already lies 500 ms in the past at this clock.
constexpr qint64 kNowMs = 1'700'000'000'500;

// Stands in for the preferences store: logs each write as it starts and ends; some writes are slow
// or fail.
class FakePreferences final : public QObject {
    Q_OBJECT

public:
    // Each write adds two entries: "save <text>" or "clear" when it starts, then "saved",
    // "cleared" or "failed" when it ends. Two start entries in a row would show that writes
    // overlapped.
    QStringList log;
    // The text of the last successful save; a successful clear resets it. A failed write leaves it
    // unchanged.
    std::optional<QString> stored;
    // Call numbers count saves and clears together, starting at 1, in the order the writes begin.
    QList<int> slowCalls;    // these calls take a while
    QList<int> failingCalls; // these calls throw
    int calls = 0;
    // Writes begun but not yet finished. maxActive keeps the highest value seen, and a serialized
    // write queue keeps it at 1.
    int active = 0;
    int maxActive = 0;

    // The hook captures this as a raw pointer, so the FakePreferences must outlive every write the
    // store starts; every test declares prefs before the store.
    AuthStore::SaveHook saveHook() {
        return [this](QString text) {
            return save(std::move(text));
        };
    }
    AuthStore::ClearHook clearHook() {
        return [this] {
            return clear();
        };
    }

    // A failing call logs "failed" and lowers active before it throws, so stored stays as it was
    // and the counters stay balanced.
    QCoro::Task<void> save(QString text) {
        const int call = co_await begin(QStringLiteral("save ") + text);
        if (failingCalls.contains(call)) {
            finish(QStringLiteral("failed"));
            throw std::runtime_error("disk full");
        }
        stored = text;
        finish(QStringLiteral("saved"));
    }

    QCoro::Task<void> clear() {
        const int call = co_await begin(QStringLiteral("clear"));
        if (failingCalls.contains(call)) {
            finish(QStringLiteral("failed"));
            throw std::runtime_error("disk full");
        }
        stored.reset();
        finish(QStringLiteral("cleared"));
    }

private:
    // The call number is taken before any suspension, so numbers follow the order in which writes
    // start, not the order in which they end.
    QCoro::Task<int> begin(QString what) {
        const int call = ++calls;
        ++active;
        maxActive = std::max(maxActive, active);
        log.append(what);
        // The 40 ms pause yields to the event loop. If the store started the next queued write
        // during that time, log order and maxActive would reveal it.
        if (slowCalls.contains(call))
            co_await QCoro::sleepFor(40ms);
        co_return call;
    }
    void finish(const QString& what) {
        --active;
        log.append(what);
    }
};

} // namespace

class TestAuthStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows feed isTokenValid a fixed clock in ms. Together they show that a token counts as valid
    // only when it has three dot-separated parts, a base64url JSON object payload and an integer
    // (or integer-text) exp with nowMs < exp*1000.
    void tokenValidity_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<bool>("valid");
        const auto tok = [](const char* payload) {
            return fqtest::makeToken(js(payload));
        };
        QTest::newRow("valid") << tok("{'exp':1700000100,'id':'u1'}") << kNowMs << true;
        QTest::newRow("expired") << tok("{'exp':1699999000}") << kNowMs << false;
        QTest::newRow("exp is this second") << tok("{'exp':1700000000}") << kNowMs << false;
        // exp 1700000001 s is 1700000001000 ms. At 1700000000999 the token is still valid; the
        // next row, at exactly 1700000001000, is not.
        QTest::newRow("last millisecond before exp")
            << tok("{'exp':1700000001}") << qint64(1'700'000'000'999) << true;
        QTest::newRow("exactly at exp") << tok("{'exp':1700000001}") << qint64(1'700'000'001'000) << false;
        // A numeric string for exp is read as a number. Text that is not a number is rejected, as
        // the "tomorrow" row shows.
        QTest::newRow("exp as text") << tok("{'exp':'1700000100'}") << kNowMs << true;
        QTest::newRow("exp as past text") << tok("{'exp':'1699999000'}") << kNowMs << false;
        QTest::newRow("exp as other text") << tok("{'exp':'tomorrow'}") << kNowMs << false;
        // A fractional exp is rejected even though it lies in the future, so only whole numbers
        // count.
        QTest::newRow("exp as real") << tok("{'exp':1700000100.5}") << kNowMs << false;
        QTest::newRow("exp as bool") << tok("{'exp':true}") << kNowMs << false;
        QTest::newRow("no exp") << tok("{'id':'u1'}") << kNowMs << false;
        QTest::newRow("payload a list") << tok("[1700000100]") << kNowMs << false;
        QTest::newRow("payload not JSON") << fqtest::makeToken("exp=1700000100") << kNowMs << false;
        QTest::newRow("payload not base64") << QStringLiteral("eyJ9.%%%.c2ln") << kNowMs << false;
        const QString valid = tok("{'exp':1700000100}");
        const QStringList parts = valid.split(QLatin1Char('.'));
        // Drops the signature part: header and payload alone, with a future exp, are still
        // refused.
        QTest::newRow("two parts") << parts.mid(0, 2).join(QLatin1Char('.')) << kNowMs << false;
        QTest::newRow("four parts") << valid + QStringLiteral(".x") << kNowMs << false;
        QTest::newRow("empty") << QString() << kNowMs << false;
        // base64url payloads carry "-" and "_" and may come with or without padding
        const QString urlSafe = tok("{'exp':1700000100,'n':'?~?~?~>>>~~~'}");
        QVERIFY(urlSafe.split(QLatin1Char('.')).at(1).contains(QLatin1Char('-')));
        QVERIFY(urlSafe.split(QLatin1Char('.')).at(1).contains(QLatin1Char('_')));
        QTest::newRow("base64url alphabet") << urlSafe << kNowMs << true;
        // Encoded without OmitTrailingEquals, this payload keeps its '=' padding; the QVERIFY
        // confirms that, so the row really tests a padded payload.
        const QByteArray padded = js("{'exp':1700000100,'a':'x'}").toBase64(QByteArray::Base64UrlEncoding);
        QVERIFY(padded.endsWith('='));
        QTest::newRow("padded")
            << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.%1.c2ln").arg(QString::fromLatin1(padded)) << kNowMs
            << true;
    }

    // isTokenValid is static and takes the clock as an argument, so these rows need no store and
    // do not depend on the real time.
    void tokenValidity() {
        QFETCH(QString, token);
        QFETCH(qint64, nowMs);
        QFETCH(bool, valid);
        QCOMPARE(AuthStore::isTokenValid(token, nowMs), valid);
    }

    // isValid() applies the same rule using the current clock. A default store has no token and is
    // invalid, and each save replaces the token, so the second save makes it invalid again.
    void isValidUsesTheClock() {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        AuthStore store;
        QVERIFY(!store.isValid());
        store.save(fqtest::tokenExpiringAt(now + 600), RecordModel());
        QVERIFY(store.isValid());
        store.save(fqtest::tokenExpiringAt(now - 1), RecordModel());
        QVERIFY(!store.isValid());
    }

    // "present" false passes no stored text at all, unlike an empty string. "writes" is the
    // FakePreferences log expected from restoring: the store writes its state back only when the
    // stored text parses as JSON.
    void restore_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("storedText");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("record"); // JSON of the record, or "none"
        QTest::addColumn<QStringList>("writes");
        const QString full = QString::fromUtf8(js("{'token':'T1','model':{'id':'u1','collectionName':'users',"
                                                  "'role':'admin','expand':{'g':{'id':'g1'}}}}"));
        // Absent, empty and unparsable texts give no token, no record and no write, so the
        // unreadable text stays in storage untouched.
        QTest::newRow("absent") << false << QString() << QString() << "none" << QStringList();
        QTest::newRow("empty") << true << QString() << QString() << "none" << QStringList();
        QTest::newRow("not JSON: left alone")
            << true << QStringLiteral("{token: T1") << QString() << "none" << QStringList();
        const QString loggedOut = QString::fromUtf8(js("{'token':'','model':{}}"));
        // Valid JSON that is not an object leaves an empty token and an empty record, and the
        // store saves this logged-out form back.
        QTest::newRow("a list") << true << QStringLiteral("[1,2]") << QString() << "{}"
                                << QStringList{QStringLiteral("save ") + loggedOut, QStringLiteral("saved")};
        QTest::newRow("a number") << true << QStringLiteral("42") << QString() << "{}"
                                  << QStringList{QStringLiteral("save ") + loggedOut,
                                                 QStringLiteral("saved")};
        // A missing model becomes an empty record while the token is kept; the rewritten text
        // shows both.
        QTest::newRow("no model") << true << QString::fromUtf8(js("{'token':'T1'}")) << QStringLiteral("T1")
                                  << "{}"
                                  << QStringList{QStringLiteral("save ") +
                                                     QString::fromUtf8(js("{'token':'T1','model':{}}")),
                                                 QStringLiteral("saved")};
        // A token that is not a string is dropped and the record is kept, so the stored login is
        // rewritten with an empty token.
        QTest::newRow("token not text")
            << true << QString::fromUtf8(js("{'token':5,'model':{'id':'u1'}}")) << QString()
            << QString::fromUtf8(js("{'id':'u1'}"))
            << QStringList{QStringLiteral("save ") +
                               QString::fromUtf8(js("{'token':'','model':{'id':'u1'}}")),
                           QStringLiteral("saved")};
        // A full login is written back exactly as read, so its key order and the nested expand
        // data come through unchanged.
        QTest::newRow("stored login")
            << true << full << QStringLiteral("T1")
            << QString::fromUtf8(
                   js("{'id':'u1','collectionName':'users','role':'admin','expand':{'g':{'id':'g1'}}}"))
            << QStringList{QStringLiteral("save ") + full, QStringLiteral("saved")};
    }

    // The store restores from the text given to its constructor; waitForPersistence waits until
    // the queued write-back, if any, has finished. isValid stays false because none of these
    // tokens has the three-part form.
    void restore() {
        QFETCH(bool, present);
        QFETCH(QString, storedText);
        QFETCH(QString, token);
        QFETCH(QString, record);
        QFETCH(QStringList, writes);
        FakePreferences prefs;
        AuthStore store(present ? std::optional<QString>(storedText) : std::nullopt, prefs.saveHook(),
                        prefs.clearHook());
        QSignalSpy changed(&store, &AuthStore::changed);
        QCoro::waitFor(store.waitForPersistence());
        QCOMPARE(store.token(), token);
        QCOMPARE(store.record() ? QString::fromStdString(store.record()->data().dump())
                                : QStringLiteral("none"),
                 record);
        QCOMPARE(prefs.log, writes);
        QVERIFY(!store.isValid());
        // Running the event loop delivers any queued notification, so a count of 0 shows that
        // restoring queued none.
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 0); // nobody listened while restoring
    }

    // Each change updates token() at once but emits changed later, from the event loop. The
    // listener gets one call per change, in order, each carrying the state of that change: A with
    // its record, then empty token and no record, then B.
    void notificationsFollowTheChangeAsynchronously() {
        AuthStore store;
        QStringList seen;
        connect(&store, &AuthStore::changed, this,
                [&](const QString& token, const std::optional<RecordModel>& record) {
                    seen.append(
                        token + QLatin1Char('|') +
                        (record ? QString::fromStdString(record->data().dump()) : QStringLiteral("none")));
                });
        store.save(QStringLiteral("A"), RecordModel(Json{{"id", "u1"}}));
        QCOMPARE(store.token(), QStringLiteral("A")); // the state changes at once ...
        QVERIFY(seen.isEmpty());                      // ... the listeners hear of it later
        store.clear();
        store.save(QStringLiteral("B"), std::nullopt);
        QCOMPARE(store.token(), QStringLiteral("B"));
        QVERIFY(seen.isEmpty());
        QTRY_COMPARE(seen.size(), 3);
        QCOMPARE(seen, (QStringList{QStringLiteral("A|{\"id\":\"u1\"}"), QStringLiteral("|none"),
                                    QStringLiteral("B|none")}));
    }

    // Calls are numbered save A=1, clear=2, save B=3, save C=4, clear=5, save D=6, so 1 and 3 are
    // slow. None of the six writes is merged or skipped: each start is followed by its own end,
    // even while a slow write is pending.
    void writesRunOneAfterAnotherInCallOrder() {
        FakePreferences prefs;
        prefs.slowCalls = {1, 3}; // the first save and the second save take a while
        AuthStore store(std::nullopt, prefs.saveHook(), prefs.clearHook());
        store.save(QStringLiteral("A"), RecordModel());
        store.clear();
        store.save(QStringLiteral("B"), RecordModel());
        store.save(QStringLiteral("C"), RecordModel(Json{{"id", "u3"}}));
        store.clear();
        store.save(QStringLiteral("D"), RecordModel(Json{{"id", "u4"}}));
        QCoro::waitFor(store.waitForPersistence());
        // Builds the expected start entry; stored text has the form {"token":...,"model":...}.
        const auto saved = [](const char* token, const char* model) {
            return QStringLiteral("save ") +
                   QString::fromUtf8(js("{'token':'") + token + js("','model':") + js(model) + '}');
        };
        QCOMPARE(prefs.log, (QStringList{saved("A", "{}"), QStringLiteral("saved"), QStringLiteral("clear"),
                                         QStringLiteral("cleared"), saved("B", "{}"), QStringLiteral("saved"),
                                         saved("C", "{'id':'u3'}"), QStringLiteral("saved"),
                                         QStringLiteral("clear"), QStringLiteral("cleared"),
                                         saved("D", "{'id':'u4'}"), QStringLiteral("saved")}));
        QCOMPARE(prefs.maxActive, 1);
        QCOMPARE(prefs.stored,
                 std::optional<QString>(QString::fromUtf8(js("{'token':'D','model':{'id':'u4'}}"))));
    }

    // The clear is queued behind the slow save and runs after it, so storage ends empty and the
    // last entry is "cleared".
    void lastClearWinsOverASlowSave() {
        FakePreferences prefs;
        prefs.slowCalls = {1};
        AuthStore store(std::nullopt, prefs.saveHook(), prefs.clearHook());
        store.save(QStringLiteral("A"), RecordModel());
        store.clear();
        QCoro::waitFor(store.waitForPersistence());
        QVERIFY(!prefs.stored);
        QCOMPARE(prefs.log.last(), QStringLiteral("cleared"));
    }

    // Call 1 (save A, slow) and call 2 (clear) fail. Log: 0 save A, 1 failed, 2 clear, 3 failed, 4
    // save B, 5 saved. The in-memory token is B whatever storage did.
    void aFailingWriteDoesNotStopTheQueue() {
        FakePreferences prefs;
        prefs.slowCalls = {1};
        prefs.failingCalls = {1, 2};
        AuthStore store(std::nullopt, prefs.saveHook(), prefs.clearHook());
        store.save(QStringLiteral("A"), RecordModel());
        store.clear();
        store.save(QStringLiteral("B"), RecordModel());
        QCoro::waitFor(store.waitForPersistence());
        QCOMPARE(prefs.log.size(), 6);
        QCOMPARE(prefs.log.at(1), QStringLiteral("failed"));
        QCOMPARE(prefs.log.at(3), QStringLiteral("failed"));
        QCOMPARE(prefs.log.at(5), QStringLiteral("saved"));
        QCOMPARE(prefs.stored, std::optional<QString>(QString::fromUtf8(js("{'token':'B','model':{}}"))));
        QCOMPARE(store.token(), QStringLiteral("B"));
    }

    // This lambda has no co_await or co_return, so it is no coroutine: the throw happens while the
    // store calls the hook, not inside a task. The store must catch it and still run the queued
    // clear, once.
    void aHookThatThrowsAtOnceDoesNotStopTheQueue() {
        int clears = 0;
        AuthStore store(
            std::nullopt, [](QString) -> QCoro::Task<void> { throw std::runtime_error("no storage"); },
            [&clears] {
                ++clears;
                return done();
            });
        store.save(QStringLiteral("A"), RecordModel());
        store.clear();
        QCoro::waitFor(store.waitForPersistence());
        QCOMPARE(clears, 1);
    }

    // Save A is slow and save B is queued behind it; active == 1 confirms that only A has started.
    void storeDestroyedWhileAWriteRuns() {
        FakePreferences prefs;
        prefs.slowCalls = {1};
        auto store = std::make_unique<AuthStore>(std::nullopt, prefs.saveHook(), prefs.clearHook());
        store->save(QStringLiteral("A"), RecordModel());
        store->save(QStringLiteral("B"), RecordModel());
        QCOMPARE(prefs.active, 1);
        store.reset();
        // QTRY_COMPARE spins the event loop until the write that was already running has finished
        // after the store is gone.
        QTRY_COMPARE(prefs.active, 0); // the running write completes; nothing touches the gone store
        QCOMPARE(prefs.log.last(), QStringLiteral("saved"));
    }
};

// Runs the tests with a QCoreApplication, whose event loop the QTRY_* macros and queued
// notifications rely on.
QTEST_GUILESS_MAIN(TestAuthStore)
#include "tst_auth_store.moc"
