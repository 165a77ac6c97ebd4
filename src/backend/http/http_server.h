#pragma once

#include "request_framer.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

namespace backend {

class Router;

// Accepted sockets get a ConnectionGuard before the HTTP parser sees their first byte.
class GuardedTcpServer final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedTcpServer)

public:
    GuardedTcpServer(HttpLimits limits, int maxConnections, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    HttpLimits m_limits;
    int m_maxConnections;
    int m_open = 0;
};

// Watches one connection: refuses oversized, malformed and upgrade requests with an error response
// before QtHttpServer buffers them, answers "Expect: 100-continue", and closes idle connections.
class ConnectionGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionGuard)

public:
    static constexpr int kIdleTimeoutMs = 120 * 1000;

    ConnectionGuard(QTcpSocket* socket, HttpLimits limits);

    // The connection now carries an event stream: it stays open without requests.
    static void markStreaming(QTcpSocket* socket);

private:
    void onReadyRead();
    void reject(RequestFramer::Verdict verdict);
    void drain();

    QTcpSocket* m_socket;
    RequestFramer m_framer;
    QTimer* m_idle;
    bool m_streaming = false;
    bool m_rejected = false;
    qint64 m_drainRemaining = 0;
};

// QtHttpServer 6.4 behind our router: builds a Request, writes the Response (HEAD without body),
// and hands the connection to a stream route when it asks for one.
class HttpServer final : public QAbstractHttpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    explicit HttpServer(const Router& router, HttpLimits limits = {}, QObject* parent = nullptr);

    // Binds host:port (0 = a free port); returns the bound port or 0 on failure.
    quint16 listenOn(const QHostAddress& address, quint16 port);
    QString errorString() const { return m_error; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    const Router& m_router;
    HttpLimits m_limits;
    QString m_error;
};

} // namespace backend
