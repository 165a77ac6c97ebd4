#pragma once

#include <QDateTime>

namespace backend {

// The server's one reading of the wall-clock time. Every part of the server that needs "now"
// (record timestamps, token lifetimes, the shop's day, reminder due dates, mail retry times, the
// fiscal device's times) asks here, so that a test can put the server at a fixed moment. Safe to call
// from any thread.
//
// Durations that only wait (QTimer intervals: pings, deadlines, back-off waits) run on Qt's
// monotonic timers and do not come here.
class Clock final {
public:
    Clock() = delete;

    static QDateTime nowUtc(); // the current time in UTC, to the millisecond
    static qint64 nowMSecs();  // milliseconds since 1970-01-01T00:00:00Z
    static qint64 nowSecs();   // seconds since 1970-01-01T00:00:00Z

    // A test's clock. pin() stops the time at utc until the next change; runFrom() sets it to utc and
    // lets it run on at the real speed from there; reset() goes back to the system clock. Test
    // programs call them directly; a running server only through its test hooks (--test-hooks).
    static void pin(const QDateTime& utc);
    static void runFrom(const QDateTime& utc);
    static void reset();

    // Pins the clock for one scope of a test and resets it when the scope ends.
    class Pinned final {
    public:
        explicit Pinned(const QDateTime& utc) { pin(utc); }
        ~Pinned() { reset(); }
        Pinned(const Pinned&) = delete;
        Pinned& operator=(const Pinned&) = delete;
        void set(const QDateTime& utc) { pin(utc); }
    };

    // Puts the clock at chosen moments for one scope and back to what it was (pinned, running from a
    // test's time or the system's) when the scope ends. The demo books its past days with it while the
    // server starts, before it takes any request.
    class Rewound final {
    public:
        Rewound();
        ~Rewound();
        Rewound(const Rewound&) = delete;
        Rewound& operator=(const Rewound&) = delete;
        void set(const QDateTime& utc) { pin(utc); }

    private:
        qint64 m_pinnedMs;
        qint64 m_offsetMs;
    };
};

} // namespace backend
