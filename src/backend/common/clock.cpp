#include "clock.h"

#include <atomic>
#include <limits>

namespace backend {

namespace {

constexpr qint64 kNotPinned = std::numeric_limits<qint64>::min();

// A pinned time wins; otherwise the system clock plus the offset runFrom() chose (0 normally).
std::atomic<qint64> g_pinnedMs{kNotPinned};
std::atomic<qint64> g_offsetMs{0};

} // namespace

qint64 Clock::nowMSecs() {
    const qint64 pinned = g_pinnedMs.load(std::memory_order_relaxed);
    if (pinned != kNotPinned)
        return pinned;
    return QDateTime::currentMSecsSinceEpoch() + g_offsetMs.load(std::memory_order_relaxed);
}

qint64 Clock::nowSecs() {
    return nowMSecs() / 1000;
}

QDateTime Clock::nowUtc() {
    return QDateTime::fromMSecsSinceEpoch(nowMSecs(), Qt::UTC);
}

void Clock::pin(const QDateTime& utc) {
    g_pinnedMs.store(utc.toMSecsSinceEpoch(), std::memory_order_relaxed);
}

void Clock::runFrom(const QDateTime& utc) {
    g_offsetMs.store(utc.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch(),
                     std::memory_order_relaxed);
    g_pinnedMs.store(kNotPinned, std::memory_order_relaxed);
}

void Clock::reset() {
    g_pinnedMs.store(kNotPinned, std::memory_order_relaxed);
    g_offsetMs.store(0, std::memory_order_relaxed);
}

Clock::Rewound::Rewound()
    : m_pinnedMs(g_pinnedMs.load(std::memory_order_relaxed))
    , m_offsetMs(g_offsetMs.load(std::memory_order_relaxed)) {}

Clock::Rewound::~Rewound() {
    g_offsetMs.store(m_offsetMs, std::memory_order_relaxed);
    g_pinnedMs.store(m_pinnedMs, std::memory_order_relaxed);
}

} // namespace backend
