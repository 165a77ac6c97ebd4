#pragma once

#include "json.h"
#include "record_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QNetworkReply;
class QTimer;

namespace pocketbase {

class PocketBase;

struct RecordSubscriptionEvent {
    QString action;                    // "create", "update", "delete", or "" when absent
    std::optional<RecordModel> record; // none when the data carried no record
    Json data;                         // the decoded event data (non-objects wrapped as {"data": …})
};

using SubscriptionListener = std::function<void(const RecordSubscriptionEvent&)>;
// Removes the listener; resubmits the subscription list, or closes the stream when no topic is left.
using UnsubscribeFunc = std::function<QCoro::Task<void>()>;

// Server-sent events of /api/realtime. The stream reconnects with back-off after a drop and submits
// every topic again on the new PB_CONNECT.
class RealtimeService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeService)

public:
    explicit RealtimeService(PocketBase* client);
    ~RealtimeService() override;

    // topic: "collection/recordId" or "collection" (or "collection/*"). The listener is dropped when
    // context is destroyed. Completes once the server has the subscription; throws ClientException.
    QCoro::Task<UnsubscribeFunc> subscribe(QString topic, QObject* context, SubscriptionListener listener);
    QCoro::Task<void> unsubscribe(QString topic = QString()); // every listener of the topic, or all

    bool isConnected() const;
    QString clientId() const { return m_clientId; }
    QStringList topics() const;

Q_SIGNALS:
    void connected(const QString& clientId);   // after each PB_CONNECT and its subscription post
    void disconnected();

private:
    struct Listener {
        quint64 id = 0;
        QPointer<QObject> context;
        bool hasContext = false;
        SubscriptionListener callback;
    };

    // Implementation details belong to the .cpp; the members below are the minimum the design needs.
    PocketBase* m_client;
    QPointer<QNetworkReply> m_stream;
    QString m_clientId;
    std::map<QString, std::vector<Listener>> m_listeners;
    quint64 m_nextListenerId = 1;
    QByteArray m_lineBuffer;
    QTimer* m_reconnectTimer = nullptr;
    int m_reconnectAttempt = 0;

    friend class RealtimeServicePrivate;
};

} // namespace pocketbase
