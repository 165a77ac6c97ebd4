#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace backend {

// Values the server hands to another thread through Qt's event queue (QMetaObject::invokeMethod) or a
// QThreadPool are ordered by locks inside the Qt libraries. Qt comes uninstrumented, so
// ThreadSanitizer (FENNAQUIST_TSAN) cannot see those locks and would report every such value as a
// race; these calls state the order Qt's queue gives. The sending thread calls handOff(channel) once
// the value is complete and before it queues it; the receiving thread calls takeOver(channel) before
// it reads the value. A channel is the address of a static object of the sending file, never of the
// value itself (reading it would come before takeOver). Outside that build they are empty.
struct HandoffChannel {
    char unused = 0;
};

inline void handOff([[maybe_unused]] HandoffChannel& channel) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&channel);
#endif
}

inline void takeOver([[maybe_unused]] HandoffChannel& channel) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&channel);
#endif
}

// Runs job on one of pool's threads, handed over through Channel (a static object, so that the pool's
// thread finds it without reading what was handed over).
template <HandoffChannel& Channel>
void startHandedOff(QThreadPool& pool, std::function<void()> job) {
    class Job final : public QRunnable {
    public:
        explicit Job(std::function<void()> job)
            : m_job(std::move(job)) {}
        void run() override {
            takeOver(Channel);
            m_job();
        }

    private:
        std::function<void()> m_job;
    };
    auto* runnable = new Job(std::move(job));
    handOff(Channel);
    pool.start(runnable);
}

// Queues fn to run on the thread of receiver, handed over through Channel. Qt drops the call when
// receiver is destroyed before it runs.
template <HandoffChannel& Channel, typename Fn>
void handBack(QObject* receiver, Fn fn) {
    handOff(Channel);
    QMetaObject::invokeMethod(
        receiver,
        [fn = std::move(fn)]() mutable {
            takeOver(Channel);
            fn();
        },
        Qt::QueuedConnection);
}

} // namespace backend
