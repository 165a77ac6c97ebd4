#pragma once

#include "smtp_sender.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

namespace backend {

struct ServerContext;

// Delivers the outbox: one entry at a time, on a worker thread, so the server keeps answering while a
// mail server is slow. Starts with the server (entries queued before a restart go out then), wakes when
// a new entry is written and when a retry falls due, and otherwise looks again every minute, so a mail
// server set up in shop.json later is used without a restart. Without settings nothing is attempted
// and entries stay queued.
class MailDispatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MailDispatcher)

public:
    static constexpr int kIdlePollMs = 60000;
    static constexpr qint64 kDefaultRetryBaseMs = 60000;

    explicit MailDispatcher(ServerContext& context, QObject* parent = nullptr);
    // Ends a delivery in flight quickly and waits for its thread.
    ~MailDispatcher() override;

    // Looks for due entries at the next turn of the event loop.
    void wake();

private:
    void dispatch();
    void finished(const QString& id, const SmtpOutcome& outcome);
    void planNext();

    ServerContext& m_context;
    QTimer m_timer;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    bool m_busy = false;
    qint64 m_retryBaseMs = kDefaultRetryBaseMs;
};

} // namespace backend
