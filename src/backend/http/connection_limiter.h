#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>

namespace backend {

class ConnectionGuard;

struct ConnectionLimits {
    int maxConnections = 1024;
    // Well below maxConnections, so that one client cannot take every connection.
    int maxPerAddress = 64;
    // A request head must be complete this long after the connection opened or its first byte came.
    int headTimeoutMs = 10 * 1000;
    // A body must be complete this long after its head.
    int bodyTimeoutMs = 60 * 1000;
    // A kept-alive connection without a request is closed after this.
    int idleTimeoutMs = 120 * 1000;
    // Connections inside a request head or body, at once: a request that comes in one piece never
    // counts, so these are few unless someone sends requests slowly on purpose. Beyond either bound
    // the connection that has been unfinished longest is answered 408 and closed.
    int maxUnfinished = 128;
    int maxUnfinishedPerAddress = 8;
};

// Counts the open connections of every listener, in total and per client address. A client over its
// own share is refused; when the server as a whole is full, the connection that has waited longest
// between requests (or has not yet sent a byte) is closed to make room for the new one. Connections in
// the middle of a request are held to a small budget of their own, so that clients who never finish
// their requests cannot keep the slots a till needs: those are either idle (and give way) or few.
class ConnectionLimiter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionLimiter)

public:
    enum class Admission { Admitted, AddressFull, ServerFull };

    explicit ConnectionLimiter(ConnectionLimits limits, QObject* parent = nullptr);

    const ConnectionLimits& limits() const { return m_limits; }

    // May a new connection from this address be opened? Makes room by closing an idle one if needed.
    Admission admit(const QHostAddress& peer);
    // Counts the guarded connection until it is closed.
    void track(ConnectionGuard* guard, const QHostAddress& peer);

    int openConnections() const { return static_cast<int>(m_open.size()); }
    // The connection now carries an event stream and will not send requests any more.
    void markStreaming(ConnectionGuard* guard);

    // The connection is inside a request (true) or between requests (false). Entering may close the
    // connections that have been unfinished longest, to keep within the budget.
    void setUnfinished(ConnectionGuard* guard, bool unfinished);
    int unfinishedConnections() const { return static_cast<int>(m_unfinished.size()); }

    // IPv4 clients of a dual-stack listener appear as ::ffff:a.b.c.d; they count as a.b.c.d.
    static QHostAddress normalized(const QHostAddress& address);

private:
    void release(ConnectionGuard* guard);
    bool evictIdle();
    // Closes the connection that has been unfinished longest, of the given address or of all.
    void abandonOldestUnfinished(const QHostAddress* address);

    ConnectionLimits m_limits;
    QHash<ConnectionGuard*, QHostAddress> m_open;
    QHash<QHostAddress, int> m_perAddress;
    QSet<ConnectionGuard*> m_streaming;
    QHash<ConnectionGuard*, quint64> m_unfinished; // since when, in order of entering
    QHash<QHostAddress, int> m_unfinishedPerAddress;
    quint64 m_unfinishedSerial = 0;
};

} // namespace backend
