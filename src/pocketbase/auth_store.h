#pragma once

#include "record_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace pocketbase {

// Login state of the client: the token and the user record, persisted through two hooks that run
// strictly one after another in call order, so the stored login always ends as the last save or clear.
class AuthStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AuthStore)

public:
    using SaveHook = std::function<QCoro::Task<void>(QString)>;
    using ClearHook = std::function<QCoro::Task<void>()>;

    // Restores the login from storedText (the JSON written by an earlier save) and writes it back.
    explicit AuthStore(std::optional<QString> storedText = std::nullopt, SaveHook save = {},
                       ClearHook clear = {}, QObject* parent = nullptr);
    ~AuthStore() override;

    QString token() const { return m_token; }
    std::optional<RecordModel> record() const { return m_record; }
    // The token is a JWT whose "exp" lies after the current time (millisecond precision).
    bool isValid() const;
    static bool isTokenValid(const QString& token, qint64 nowMsecsSinceEpoch);

    void save(const QString& token, const std::optional<RecordModel>& record);
    void clear();

    // Completes once every persistence hook enqueued so far has run.
    QCoro::Task<void> waitForPersistence();

Q_SIGNALS:
    // Delivered asynchronously (queued) after the state has changed, once per save or clear.
    void changed(const QString& token, const std::optional<pocketbase::RecordModel>& record);
    // Emitted when the persistence queue has run dry.
    void persistenceIdle();

private:
    struct PendingHook {
        bool isSave = false;
        QString text;
    };
    void notify();
    void enqueue(PendingHook hook);
    QCoro::Task<void> drainQueue();

    QString m_token;
    // The token's "exp" claim, read once when the token is set (every request asks isValid()).
    std::optional<qint64> m_expiry;
    std::optional<RecordModel> m_record;
    SaveHook m_saveHook;
    ClearHook m_clearHook;
    std::deque<PendingHook> m_queue;
    bool m_draining = false;
};

} // namespace pocketbase

Q_DECLARE_METATYPE(std::optional<pocketbase::RecordModel>)
