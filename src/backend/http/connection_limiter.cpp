#include "connection_limiter.h"

#include "http_server.h"

namespace backend {

ConnectionLimiter::ConnectionLimiter(ConnectionLimits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits) {}

QHostAddress ConnectionLimiter::normalized(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

ConnectionLimiter::Admission ConnectionLimiter::admit(const QHostAddress& peer) {
    if (m_perAddress.value(normalized(peer)) >= m_limits.maxPerAddress)
        return Admission::AddressFull;
    if (m_open.size() >= m_limits.maxConnections && !evictIdle())
        return Admission::ServerFull;
    return Admission::Admitted;
}

void ConnectionLimiter::track(ConnectionGuard* guard, const QHostAddress& peer) {
    const QHostAddress address = normalized(peer);
    m_open.insert(guard, address);
    ++m_perAddress[address];
    connect(guard, &QObject::destroyed, this, [this, guard] { release(guard); });
}

void ConnectionLimiter::markStreaming(ConnectionGuard* guard) {
    if (m_open.contains(guard))
        m_streaming.insert(guard);
}

void ConnectionLimiter::release(ConnectionGuard* guard) {
    m_streaming.remove(guard);
    const auto it = m_open.find(guard);
    if (it == m_open.end())
        return;
    const QHostAddress address = it.value();
    m_open.erase(it);
    if (--m_perAddress[address] <= 0)
        m_perAddress.remove(address);
}

bool ConnectionLimiter::evictIdle() {
    ConnectionGuard* oldest = nullptr;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        ConnectionGuard* guard = it.key();
        if (guard->isIdle() && (!oldest || guard->lastActivity() < oldest->lastActivity()))
            oldest = guard;
    }
    if (!oldest)
        return false;
    // Counted out at once: the socket itself goes only once the HTTP server has let go of it.
    release(oldest);
    oldest->close();
    return true;
}

} // namespace backend
