#include "read_pool.h"

#include "auth/token_service.h"
#include "server_context.h"
#include "store/database.h"
#include "store/record_store.h"

#include <QDebug>
#include <QThread>

namespace backend {

ReadPool::ReadPool(QString databasePath, QByteArray tokenSecret, const Schema& schema, int threads)
    : m_path(std::move(databasePath))
    , m_secret(std::move(tokenSecret))
    , m_schema(schema)
    , m_wanted(threads) {}

ReadPool::~ReadPool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (const auto& thread : m_threads)
        thread->wait();
}

int ReadPool::defaultThreadCount() {
    bool set = false;
    const int wanted = qEnvironmentVariableIntValue("FENNAQUIST_READ_THREADS", &set);
    if (set)
        return qBound(0, wanted, 16);
    return qBound(1, QThread::idealThreadCount(), 4);
}

bool ReadPool::start(QString* error) {
    for (int i = 0; i < m_wanted; ++i) {
        std::unique_ptr<QThread> thread(QThread::create([this, i] { serve(i); }));
        thread->setObjectName(QStringLiteral("reader %1").arg(i + 1));
        thread->start();
        m_threads.push_back(std::move(thread));
    }
    std::unique_lock lock(m_mutex);
    m_opened.wait(lock, [this] { return m_ready >= m_wanted || !m_openError.isEmpty(); });
    if (m_openError.isEmpty())
        return true;
    *error = QStringLiteral("Die Datenbank kann nicht zum Lesen geöffnet werden: %1").arg(m_openError);
    return false;
}

void ReadPool::submit(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ReadPool::serve(int index) {
    // The connection belongs to this thread: it is opened, used and closed here.
    std::unique_ptr<Database> db;
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<TokenService> tokens;
    try {
        db = std::make_unique<Database>(m_path, Database::Access::ReadOnly);
        store = std::make_unique<RecordStore>(*db, m_schema);
        tokens = std::make_unique<TokenService>(m_secret, *store);
    } catch (const std::exception& e) {
        const std::lock_guard lock(m_mutex);
        m_openError = QString::fromUtf8(e.what());
        m_opened.notify_all();
        return;
    }
    const ReadContext reads{m_schema, *store, *tokens};
    {
        const std::lock_guard lock(m_mutex);
        ++m_ready;
        m_opened.notify_all();
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job answers every request, its errors included, even without its snapshot.
        bool snapshot = false;
        try {
            db->beginRead();
            snapshot = true;
        } catch (const std::exception& e) {
            qWarning().noquote() << "reader" << index + 1 << "cannot begin a read:" << e.what();
        }
        try {
            job(reads);
        } catch (const std::exception& e) {
            qWarning().noquote() << "reader" << index + 1 << "failed:" << e.what();
        }
        if (snapshot) {
            try {
                db->commit();
            } catch (const std::exception&) {
                db->rollback();
            }
        }
    }
}

} // namespace backend
