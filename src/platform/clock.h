#pragma once

#include <QDateTime>

// The current time, replaceable where a screen's behaviour depends on it (which reminders are due,
// the dates an editor offers). Screens take a Clock; tests give them a FixedClock.
class Clock {
public:
    Clock() = default;
    virtual ~Clock() = default;
    Q_DISABLE_COPY_MOVE(Clock)

    // Local time.
    virtual QDateTime now() const = 0;

    // The machine's clock; lives for the whole run.
    static const Clock& system();
};

// A clock that shows the time it was set to.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime now)
        : m_now(std::move(now)) {}

    QDateTime now() const override { return m_now; }
    void setNow(QDateTime now) { m_now = std::move(now); }

private:
    QDateTime m_now;
};
