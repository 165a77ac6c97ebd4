#pragma once

#include "../store/record_store.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class QHttpServerResponder;
class QTcpSocket;
class QTimer;

namespace backend {

struct AuthUser;

// The server-sent event streams of /api/realtime. Each client gets a 40-character id with PB_CONNECT;
// every message repeats it as "id:". A record change reaches every subscription that names its
// collection (and record or "*") and whose client may view the record, as an event named by the exact
// subscription string. Streams get a comment ping every 30 s; a client that lets more than
// maxBufferedBytes pile up is dropped, as is one whose connection closes. Streams are scarce: one
// address may hold kMaxClientsPerAddress of them, and a stream without subscriptions is closed after
// the subscribe deadline, so that nobody can keep the slots of the tills by opening streams alone.
// Streams subscribed without a login share a pool of their own (kMaxAnonymousClients); the rest of
// the slots stay for signed-in clients. A stream asks for its login only when it subscribes, so a new
// stream that finds every slot taken makes room by closing the oldest stream not yet subscribed.
class RealtimeHub final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeHub)

public:
    static constexpr qint64 kDefaultMaxBufferedBytes = 1024 * 1024;
    static constexpr int kPingIntervalMs = 30 * 1000;
    static constexpr int kMaxClients = 500;
    static constexpr int kMaxClientsPerAddress = 16;
    static constexpr int kMaxAnonymousClients = 200;
    static constexpr int kDefaultSubscribeDeadlineMs = 10 * 1000;
    static constexpr int kMaxSubscriptions = 1000;
    static constexpr int kMaxSubscriptionLength = 2500;

    explicit RealtimeHub(RecordStore& store, QObject* parent = nullptr);
    ~RealtimeHub() override;

    // How often streams get a comment ping, and how much a client may leave unread before it is dropped.
    void setLimits(int pingIntervalMs, qint64 maxBufferedBytes);
    // How long a stream may stay open without any subscription.
    void setSubscribeDeadline(int ms);

    void connectClient(QHttpServerResponder&& responder);
    // Replaces the client's subscriptions. Throws ApiError (404 unknown client, 403 other user, 400).
    void setSubscriptions(const QString& clientId, const QStringList& subscriptions, const AuthUser* user);
    // Ends every stream; clients reconnect on their own. Returns how many were closed.
    int closeAll();
    int clientCount() const { return static_cast<int>(m_clients.size()); }

private:
    struct Subscription {
        QString raw;
        QString collection;
        QString recordId; // "*" for every record
        QString filter;
        QString expand;
    };
    struct Client {
        QString id;
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        QHostAddress address;
        QString userId;
        bool authBound = false;
        quint64 serial = 0; // connection order
        std::vector<Subscription> subscriptions;
    };

    void onRecordChanged(const RecordEvent& event);
    void ping();
    bool send(Client& client, const QByteArray& frame);
    void drop(const QString& clientId);
    void closeIfUnsubscribed(const QString& clientId);
    void armSubscribeDeadline(const QString& clientId);
    int clientsFrom(const QHostAddress& address) const;
    int anonymousSubscribed() const;
    bool closeOldestUnsubscribed();
    void closeClient(const QString& clientId);
    static std::optional<Subscription> parseSubscription(const QString& raw);
    std::optional<QByteArray> eventData(const RecordEvent& event, const Subscription& subscription,
                                        const AuthUser* user) const;

    RecordStore& m_store;
    QTimer* m_pingTimer;
    qint64 m_maxBufferedBytes = kDefaultMaxBufferedBytes;
    int m_subscribeDeadlineMs = kDefaultSubscribeDeadlineMs;
    std::map<QString, std::unique_ptr<Client>> m_clients;
    quint64 m_serial = 0;
};

} // namespace backend
