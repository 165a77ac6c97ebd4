#pragma once

#include "../store/request_keys.h"
#include "request.h"
#include "response.h"

#include <QSet>
#include <QString>
#include <functional>

namespace backend {

class RecordStore;
struct TestFaults;

// Makes a write safe to repeat. A signed-in client that sends "Idempotency-Key: <key>" with a write
// gets, for every repeat of that very request (same method, path and body) within a day, the first
// answer again, with "Idempotency-Replayed: true", and nothing is booked a second time. The same key
// with another request is refused (409); so is a repeat that arrives while the first is still being
// answered (409). Keys belong to their user: two users' equal keys never meet.
//
// The route runs inside the guard's write transaction (its own bookings join it), and its answer is
// stored in that same transaction: a committed booking always has its answer kept, so a repeat after a
// lost answer or a crash finds it. Only successful answers (2xx) are kept; a refusal rolls back what the
// route wrote and keeps nothing, so the client may send the same request again. A client makes a new key
// whenever the user changes the input, so a corrected request never meets the refused one's key.
//
// Without a key, or without a signed-in user, the route runs as it always did.
class IdempotencyGuard final {
public:
    // The current time in milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kKeepMs = 24LL * 60 * 60 * 1000;
    static constexpr qint64 kPurgeEveryMs = 60LL * 60 * 1000;
    static constexpr qsizetype kMaxKeyLength = 200;

    IdempotencyGuard(RecordStore& store, Clock clock, const TestFaults* faults = nullptr);
    Q_DISABLE_COPY_MOVE(IdempotencyGuard)

    Response run(Request& request, const std::function<Response()>& route);

    // 1 to 200 printable ASCII characters.
    static bool isValidKey(const QByteArray& key);

private:
    static QByteArray digestOf(const Request& request);
    static RequestKeys::Entry entryOf(const QString& userId, const QString& key, const QByteArray& digest,
                                      const Response& answer, qint64 now);
    static Response replayOf(const RequestKeys::Entry& entry);
    void purgeNowAndThen(qint64 now);

    RecordStore& m_store;
    RequestKeys m_keys;
    Clock m_clock;
    const TestFaults* m_faults;
    qint64 m_lastPurgeMs = 0;
    QSet<QString> m_inFlight; // user id + "\n" + key of the requests being answered now
};

} // namespace backend
