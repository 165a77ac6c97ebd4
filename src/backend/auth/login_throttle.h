#pragma once

#include <QHash>
#include <QString>

namespace backend {

// Slows down repeated failed logins for one key (an identity or an address): after freeAttempts
// failures each further attempt must wait 1, 2, 4, ... seconds (at most maxDelay) after the last
// failure. A success, or 15 minutes without failures, clears the key.
class LoginThrottle final {
public:
    LoginThrottle(int freeAttempts, qint64 maxDelayMs);

    // Milliseconds the caller still has to wait; 0 when an attempt may be made now.
    qint64 waitMs(const QString& key, qint64 nowMs) const;
    void recordFailure(const QString& key, qint64 nowMs);
    void recordSuccess(const QString& key);

    static constexpr qint64 kForgetAfterMs = 15 * 60 * 1000;

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    void prune(qint64 nowMs);

    int m_freeAttempts;
    qint64 m_maxDelayMs;
    QHash<QString, Entry> m_entries;
};

} // namespace backend
