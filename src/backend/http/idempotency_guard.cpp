#include "idempotency_guard.h"

#include "../auth/auth_user.h"
#include "../server_context.h"
#include "../store/record_store.h"
#include "api_error.h"

#include <QCryptographicHash>
#include <QScopeGuard>
#include <cstdlib>

namespace backend {

namespace {

const QByteArray kKeyHeader = QByteArrayLiteral("Idempotency-Key");
const QByteArray kReplayedHeader = QByteArrayLiteral("Idempotency-Replayed");

} // namespace

IdempotencyGuard::IdempotencyGuard(RecordStore& store, Clock clock, const TestFaults* faults)
    : m_store(store)
    , m_keys(store.database())
    , m_clock(std::move(clock))
    , m_faults(faults) {}

bool IdempotencyGuard::isValidKey(const QByteArray& key) {
    if (key.isEmpty() || key.size() > kMaxKeyLength)
        return false;
    for (const char c : key) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

QByteArray IdempotencyGuard::digestOf(const Request& request) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(request.method());
    hash.addData(QByteArrayView("\n"));
    hash.addData(request.path().toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(request.body());
    return hash.result();
}

RequestKeys::Entry IdempotencyGuard::entryOf(const QString& userId, const QString& key,
                                             const QByteArray& digest, const Response& answer, qint64 now) {
    Json headers = Json::array();
    for (const auto& [name, value] : answer.headers())
        headers.push_back(Json::array({name.toStdString(), value.toStdString()}));
    return RequestKeys::Entry{userId, key, digest, answer.status(), dumpJson(headers), answer.body(), now};
}

Response IdempotencyGuard::replayOf(const RequestKeys::Entry& entry) {
    Response answer =
        entry.status == 204 ? Response::noContent() : Response::bytes(entry.status, entry.body, {});
    const Json headers = Json::parse(entry.headers.toStdString(), nullptr, false);
    if (headers.is_array()) {
        for (const Json& header : headers) {
            if (header.is_array() && header.size() == 2 && header[0].is_string() && header[1].is_string())
                answer.setHeader(QByteArray::fromStdString(header[0].get<std::string>()),
                                 QByteArray::fromStdString(header[1].get<std::string>()));
        }
    }
    answer.setHeader(kReplayedHeader, QByteArrayLiteral("true"));
    return answer;
}

void IdempotencyGuard::purgeNowAndThen(qint64 now) {
    if (m_lastPurgeMs != 0 && now - m_lastPurgeMs < kPurgeEveryMs)
        return;
    m_lastPurgeMs = now;
    WriteTransaction tx(m_store);
    m_keys.removeOlderThan(now - kKeepMs);
    tx.commit();
}

Response IdempotencyGuard::run(Request& request, const std::function<Response()>& route) {
    const QByteArray key = request.header(kKeyHeader);
    if (key.isEmpty() || !request.auth())
        return route();
    if (!isValidKey(key))
        throw ApiError::badRequest(
            QStringLiteral("Der Idempotency-Key muss aus 1 bis %1 druckbaren ASCII-Zeichen bestehen.")
                .arg(kMaxKeyLength));
    const QString userId = request.auth()->id();
    const QString keyText = QString::fromLatin1(key);
    // Bookings run one after another on this thread, so a repeat meets its first request only when a
    // route lets other requests in while it runs; it must not book beside it then either.
    const QString slot = userId + QLatin1Char('\n') + keyText;
    if (m_inFlight.contains(slot))
        throw ApiError(409, QStringLiteral("Diese Anfrage wird bereits bearbeitet. Bitte gleich erneut "
                                           "versuchen."));
    m_inFlight.insert(slot);
    const auto release = qScopeGuard([this, &slot] { m_inFlight.remove(slot); });

    const qint64 now = m_clock();
    purgeNowAndThen(now);
    const QByteArray digest = digestOf(request);
    WriteTransaction tx(m_store);
    if (const std::optional<RequestKeys::Entry> first = m_keys.find(userId, keyText);
        first && first->createdMs > now - kKeepMs) {
        if (first->requestDigest != digest)
            throw ApiError(409,
                           QStringLiteral("Dieser Idempotency-Key gehört zu einer anderen Anfrage. "
                                          "Für eine geänderte Eingabe einen neuen Schlüssel verwenden."));
        return replayOf(*first);
    }
    Response answer = route();
    if (answer.isStream() || answer.status() < 200 || answer.status() > 299)
        return answer; // rolled back: a refused request leaves nothing behind, not even its key
    m_keys.put(entryOf(userId, keyText, digest, answer, now));
    tx.commit();
    if (m_faults && m_faults->exitBeforeAnswer)
        std::_Exit(86); // stands in for a lost answer: booked and kept, never sent
    return answer;
}

} // namespace backend
