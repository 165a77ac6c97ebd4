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

void ConnectionLimiter::setUnfinished(ConnectionGuard* guard, bool unfinished) {
    const auto open = m_open.constFind(guard);
    if (open == m_open.cend())
        return;
    const QHostAddress address = open.value();
    if (!unfinished) {
        if (m_unfinished.remove(guard) && --m_unfinishedPerAddress[address] <= 0)
            m_unfinishedPerAddress.remove(address);
        return;
    }
    if (m_unfinished.contains(guard))
        return;
    m_unfinished.insert(guard, ++m_unfinishedSerial);
    const int fromAddress = ++m_unfinishedPerAddress[address];
    if (fromAddress > m_limits.maxUnfinishedPerAddress)
        abandonOldestUnfinished(&address);
    else if (m_unfinished.size() > m_limits.maxUnfinished)
        abandonOldestUnfinished(nullptr);
}

void ConnectionLimiter::abandonOldestUnfinished(const QHostAddress* address) {
    ConnectionGuard* oldest = nullptr;
    quint64 since = 0;
    for (auto it = m_unfinished.cbegin(); it != m_unfinished.cend(); ++it) {
        if (address && m_open.value(it.key()) != *address)
            continue;
        if (!oldest || it.value() < since) {
            oldest = it.key();
            since = it.value();
        }
    }
    if (!oldest)
        return;
    setUnfinished(oldest, false);
    oldest->abandon();
}

void ConnectionLimiter::release(ConnectionGuard* guard) {
    setUnfinished(guard, false);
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
