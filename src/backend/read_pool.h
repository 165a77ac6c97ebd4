#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace backend {

class Schema;
struct ReadContext;

// Reader threads for the routes that only read. Each thread has its own read-only connection to the
// data folder's database (WAL lets it read beside the writer) with its own records and token check;
// each job runs in one read transaction, so it sees one commit's state throughout, never half a
// booking. Jobs run in the order they come, on whichever thread is free.
class ReadPool final {
public:
    using Job = std::function<void(const ReadContext&)>;

    ReadPool(QString databasePath, QByteArray tokenSecret, const Schema& schema, int threads);
    ~ReadPool(); // the running jobs end, the waiting ones are dropped
    Q_DISABLE_COPY_MOVE(ReadPool)

    // Starts the threads, each opening its connection; false with the reason in *error (German) when
    // one cannot be opened.
    bool start(QString* error);
    void submit(Job job);

    // FENNAQUIST_READ_THREADS when set (0 turns the readers off, at most 16); otherwise one per core,
    // at most 4, and one on a single core too: a heavy read must not hold up the bookings there either.
    // Answers to requests on different connections may come in another order than the requests
    // (the till hands quick scans on in the order they were scanned, whatever order their answers
    // come in); one connection's answers always keep its requests' order.
    static int defaultThreadCount();

private:
    void serve(int index);

    QString m_path;
    QByteArray m_secret;
    const Schema& m_schema;
    int m_wanted;
    std::vector<std::unique_ptr<QThread>> m_threads;

    // Guards everything below, shared by the main thread and the readers. The standard library's lock
    // rather than QMutex: QWaitCondition releases and retakes a QMutex inside Qt, where ThreadSanitizer
    // cannot follow it, so the pool could not be checked.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_opened;
    std::deque<Job> m_jobs;
    int m_ready = 0;
    QString m_openError;
    bool m_stopping = false;
};

} // namespace backend
