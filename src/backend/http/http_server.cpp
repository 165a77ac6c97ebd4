#include "http_server.h"

#include "api_error.h"
#include "request.h"
#include "response.h"
#include "router.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>

namespace backend {

namespace {

constexpr qint64 kMaxDrainBytes = 64LL * 1024 * 1024;
constexpr char kStreamingProperty[] = "fq_streaming";

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

QByteArray rawErrorResponse(int status, const QByteArray& reason) {
    const QByteArray body = dumpJson(ApiError(status, QString()).toJson());
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

GuardedTcpServer::GuardedTcpServer(HttpLimits limits, int maxConnections, QObject* parent)
    : QTcpServer(parent)
    , m_limits(limits)
    , m_maxConnections(maxConnections) {}

void GuardedTcpServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (m_open >= m_maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    // Connected before the HTTP server's own readyRead slot, so the guard sees every byte first.
    new ConnectionGuard(socket, m_limits);
    addPendingConnection(socket);
}

ConnectionGuard::ConnectionGuard(QTcpSocket* socket, HttpLimits limits)
    : QObject(socket)
    , m_socket(socket)
    , m_framer(limits)
    , m_idle(new QTimer(this)) {
    m_idle->setSingleShot(true);
    m_idle->setInterval(kIdleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, [this] {
        if (!m_streaming && !m_socket->property(kStreamingProperty).toBool())
            m_socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, m_idle, qOverload<>(&QTimer::start));
    m_idle->start();
}

void ConnectionGuard::markStreaming(QTcpSocket* socket) {
    if (socket)
        socket->setProperty(kStreamingProperty, true);
}

void ConnectionGuard::onReadyRead() {
    m_idle->start();
    if (m_rejected) {
        drain();
        return;
    }
    const QByteArray fresh = m_socket->peek(m_socket->bytesAvailable());
    const RequestFramer::Verdict verdict = m_framer.feed(fresh);
    if (verdict != RequestFramer::Verdict::Ok) {
        reject(verdict);
        return;
    }
    if (m_framer.takeExpectContinue())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void ConnectionGuard::reject(RequestFramer::Verdict verdict) {
    m_rejected = true;
    // The HTTP parser must not see this request: from now on only the guard reads the socket.
    disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
    connect(m_socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
    switch (verdict) {
    case RequestFramer::Verdict::BodyTooLarge:
        m_socket->write(rawErrorResponse(413, "Payload Too Large"));
        // The head of the refused request may still be unread as well.
        m_drainRemaining =
            qMin(m_framer.declaredBodyRemaining() + m_socket->bytesAvailable(), kMaxDrainBytes);
        QTimer::singleShot(5000, m_socket, [socket = m_socket] { socket->disconnectFromHost(); });
        break;
    case RequestFramer::Verdict::HeaderTooLarge:
        m_socket->write(rawErrorResponse(431, "Request Header Fields Too Large"));
        break;
    default:
        m_socket->write(rawErrorResponse(400, "Bad Request"));
        break;
    }
    drain();
}

void ConnectionGuard::drain() {
    // Reading what the client still sends lets it receive the error instead of a reset.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    const qint64 available = m_socket->bytesAvailable();
    m_socket->skip(available);
    m_drainRemaining -= available;
    if (m_drainRemaining <= 0)
        m_socket->disconnectFromHost();
}

HttpServer::HttpServer(const Router& router, HttpLimits limits, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_router(router)
    , m_limits(limits) {}

quint16 HttpServer::listenOn(const QHostAddress& address, quint16 port) {
    auto* server = new GuardedTcpServer(m_limits, 1024, this);
    if (!server->listen(address, port)) {
        m_error = server->errorString();
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QUrl url = request.url();
    const QByteArray method = methodName(request.method());
    Request ours(method, url.path(QUrl::FullyEncoded),
                 parseQueryString(url.query(QUrl::FullyEncoded).toUtf8()), request.headers(), request.body(),
                 request.remoteAddress());
    Response response = m_router.dispatch(ours);
    if (response.isStream() && method == "HEAD")
        response = Response::json(405, ApiError(405, QString()).toJson());

    if (response.isStream()) {
        ConnectionGuard::markStreaming(socket);
        response.streamStarter()(makeResponder(request, socket));
        return true;
    }

    // A client that asks to close the connection after this request gets it closed (HTTP/1.1:
    // "Connection: close" in the request means the server closes once the response is written).
    const bool closeAfter = request.value(QByteArrayLiteral("connection")).toLower().contains("close");
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status()));
    for (const auto& [name, value] : response.headers())
        responder.writeHeader(name, value);
    if (closeAfter)
        responder.writeHeader("Connection", "close");
    if (response.status() != 204)
        responder.writeHeader("Content-Length", QByteArray::number(response.body().size()));
    if (method == "HEAD" || response.status() == 204)
        responder.writeBody(QByteArray());
    else
        responder.writeBody(response.body());
    if (closeAfter && socket)
        socket->disconnectFromHost(); // flushes what is buffered first
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QByteArray body = dumpJson(ApiError::notFound().toJson());
    responder.write(body, "application/json", QHttpServerResponder::StatusCode::NotFound);
}

} // namespace backend
