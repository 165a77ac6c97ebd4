#include "login_throttle.h"

namespace backend {

namespace {
constexpr qsizetype kPruneThreshold = 10000;
}

LoginThrottle::LoginThrottle(int freeAttempts, qint64 maxDelayMs)
    : m_freeAttempts(freeAttempts)
    , m_maxDelayMs(maxDelayMs) {}

qint64 LoginThrottle::waitMs(const QString& key, qint64 nowMs) const {
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || nowMs - it->lastFailureMs >= kForgetAfterMs)
        return 0;
    const int over = it->failures - m_freeAttempts;
    if (over < 0)
        return 0;
    const qint64 delay = qMin<qint64>(m_maxDelayMs, 1000LL << qMin(over, 20));
    return qMax<qint64>(0, it->lastFailureMs + delay - nowMs);
}

void LoginThrottle::recordFailure(const QString& key, qint64 nowMs) {
    if (m_entries.size() > kPruneThreshold)
        prune(nowMs);
    Entry& e = m_entries[key];
    if (nowMs - e.lastFailureMs >= kForgetAfterMs)
        e.failures = 0;
    ++e.failures;
    e.lastFailureMs = nowMs;
}

void LoginThrottle::recordSuccess(const QString& key) {
    m_entries.remove(key);
}

void LoginThrottle::prune(qint64 nowMs) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (nowMs - it->lastFailureMs >= kForgetAfterMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

} // namespace backend
