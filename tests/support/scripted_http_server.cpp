/*
 * A scripted HTTP/1.1 server on a loopback port that records each request and answers it as the
 * test prescribes. Each socket gets its own Connection entry keyed by socket; onReadyRead appends
 * bytes, and processBuffer cuts out complete requests (head up to a blank line, then
 * Content-Length body bytes). Each request is stored in m_requests and answered from the queue
 * first, then the handler, else a 404 JSON body. An answer can be a normal reply, a drop, an event
 * stream kept open for push and pushEvent, or a hold that answerHeld releases later. A connection
 * that streams, holds or is closing parses no further requests until it is released.
 */
#include "support/scripted_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace fqtest {

namespace {

// Once more than this many bytes are buffered with no blank line yet, processBuffer closes the
// connection instead of waiting.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// Statuses not listed still go out with their own number, only with the word "Status" as the
// phrase.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// Percent escapes only: a "+" stays a "+" and does not become a space.
QString decodeComponent(const QByteArray& raw) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

} // namespace

// Names compare without regard to case and the first match wins. A missing header gives an empty
// array, the same as a header sent with no value; hasHeader tells the two apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Splits at each & and then at the first '='. For example, "a=1&b&c=x%3Dy" gives (a,"1"), (b,""),
// (c,"x=y"); repeated names stay in order.
QList<QPair<QString, QString>> RecordedRequest::queryItems() const {
    QList<QPair<QString, QString>> items;
    if (rawQuery.isEmpty())
        return items;
    const QList<QByteArray> pairs = rawQuery.split('&');
    for (const QByteArray& pair : pairs) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            items.append({decodeComponent(pair), QString()});
        else
            items.append({decodeComponent(pair.left(eq)), decodeComponent(pair.mid(eq + 1))});
    }
    return items;
}

ScriptedResponse ScriptedResponse::json(int status, const QByteArray& body) {
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    return r;
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body, const QByteArray& contentType) {
    ScriptedResponse r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

// With contentType cleared, respond leaves out the Content-Type line, and the empty body gives
// "Content-Length: 0".
ScriptedResponse ScriptedResponse::noContent() {
    ScriptedResponse r;
    r.status = 204;
    r.contentType.clear();
    return r;
}

// For a drop, respond looks only at kind: it closes the socket and writes nothing, so status and
// body are ignored.
ScriptedResponse ScriptedResponse::drop() {
    ScriptedResponse r;
    r.kind = Kind::Drop;
    return r;
}

ScriptedResponse ScriptedResponse::eventStream() {
    ScriptedResponse r;
    r.kind = Kind::EventStream;
    r.contentType = "text/event-stream";
    return r;
}

// Leaves the request unanswered and stops its connection from parsing further requests until
// answerHeld.
ScriptedResponse ScriptedResponse::hold() {
    ScriptedResponse r;
    r.kind = Kind::Hold;
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

// The map is copied and cleared, and our slots are disconnected, before abort. Otherwise an abort
// that emits disconnected would reach onDisconnected, which erases from the map being walked and
// schedules a second delete.
ScriptedHttpServer::~ScriptedHttpServer() {
    const auto connections = m_connections;
    m_connections.clear();
    for (const Connection& c : connections) {
        disconnect(c.socket, nullptr, this, nullptr);
        c.socket->abort();
        delete c.socket;
    }
}

bool ScriptedHttpServer::listen() {
    // Port 0 lets the system pick a free port; baseUrl reads it back from serverPort.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

int ScriptedHttpServer::openStreams() const {
    int n = 0;
    for (const Connection& c : m_connections)
        n += c.streaming ? 1 : 0;
    return n;
}

int ScriptedHttpServer::heldRequests() const {
    int n = 0;
    for (const Connection& c : m_connections)
        n += c.heldRequest ? 1 : 0;
    return n;
}

// Goes only to streams that are open now; nothing is kept for streams opened later.
void ScriptedHttpServer::push(const QByteArray& raw) {
    for (Connection& c : m_connections) {
        if (c.streaming)
            c.socket->write(raw);
    }
}

// The id line is written only for a non-null id, so an empty but non-null id still sends a bare
// "id:". A blank line ends the event.
void ScriptedHttpServer::pushEvent(const QByteArray& id, const QByteArray& event, const QByteArray& data) {
    QByteArray raw;
    if (!id.isNull())
        raw += "id:" + id + '\n';
    raw += "event:" + event + '\n';
    raw += "data:" + data + "\n\n";
    push(raw);
}

// The sockets are gathered first because disconnectFromHost can emit disconnected at once, and
// onDisconnected erases entries from the map being walked. closedByServer keeps these sockets out
// of m_closedByClient.
void ScriptedHttpServer::closeStreams() {
    QList<QTcpSocket*> sockets;
    for (Connection& c : m_connections) {
        if (c.streaming) {
            c.closedByServer = true;
            sockets.append(c.socket);
        }
    }
    for (QTcpSocket* socket : sockets)
        socket->disconnectFromHost();
}

// Searches from the newest request, so a repeated request finds its latest copy.
qsizetype ScriptedHttpServer::lastIndexOf(const std::function<bool(const RecordedRequest&)>& matches) const {
    for (qsizetype i = m_requests.size() - 1; i >= 0; --i) {
        if (matches(m_requests.at(i)))
            return i;
    }
    return -1;
}

// An index that no connection holds does nothing. After the reply the connection may be gone (a
// drop, or Connection: close), so it is looked up again before the requests that piled up in its
// buffer are parsed.
void ScriptedHttpServer::answerHeld(qsizetype requestIndex, const ScriptedResponse& response) {
    for (Connection& c : m_connections) {
        if (c.heldRequest == requestIndex) {
            c.heldRequest.reset();
            respond(c, response, c.heldWantsClose);
            if (m_connections.contains(c.socket))
                processBuffer(m_connections[c.socket]);
            return;
        }
    }
}

// Connection numbers count up across the server's life, so tests can tell which requests shared a
// socket.
void ScriptedHttpServer::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        Connection c;
        c.socket = socket;
        c.number = m_nextConnection++;
        m_connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer.append(socket->readAll());
    processBuffer(*it);
}

// Sockets the server closed itself are not counted as client closes. deleteLater is used because
// this runs inside the socket's own signal.
void ScriptedHttpServer::onDisconnected(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    if (!it->closedByServer)
        ++m_closedByClient;
    m_connections.erase(it);
    socket->deleteLater();
}

// Loops because one read can carry several pipelined requests. The entry is looked up again each
// turn because respond may close the socket and onDisconnected erase it.
void ScriptedHttpServer::processBuffer(Connection& connection) {
    QTcpSocket* socket = connection.socket;
    while (m_connections.contains(socket)) {
        Connection& c = m_connections[socket];
        // While the connection streams, holds or closes, new bytes stay in the buffer unparsed.
        if (c.streaming || c.heldRequest || c.closedByServer)
            return;
        const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (c.buffer.size() > kMaxHeaderBytes) {
                c.closedByServer = true;
                socket->disconnectFromHost();
            }
            return;
        }
        // Each header line is trimmed, which drops its trailing \r.
        const QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
        RecordedRequest request;
        request.connection = c.number;
        // For example, "GET /api/x?a=1 HTTP/1.1" gives method GET, path /api/x and rawQuery a=1.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype q = target.indexOf('?');
        request.path = q < 0 ? target : target.left(q);
        request.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or that start with one, are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        // Waits for the whole body: a head ending at 100 with Content-Length 20 needs 124 buffered
        // bytes. The head is parsed again on the next read. With no Content-Length there is no
        // body.
        if (c.buffer.size() < headEnd + 4 + contentLength)
            return;
        request.body = c.buffer.mid(headEnd + 4, contentLength);
        c.buffer.remove(0, headEnd + 4 + contentLength);

        m_requests.append(request);
        const qsizetype index = m_requests.size() - 1;
        ScriptedResponse response;
        // Queued answers go first, one per request, and then the handler takes over.
        if (!m_queue.isEmpty())
            response = m_queue.takeFirst();
        else if (m_handler)
            response = m_handler(request);
        else
            response = ScriptedResponse::json(404, R"({"code":404,"message":"Not Found.","data":{}})");
        // The client's "Connection: close" is honoured only when m_honorConnectionClose is set.
        const bool closeAfter =
            m_honorConnectionClose && request.header("Connection").toLower().contains("close");
        // The index and the close wish are kept for answerHeld, which replies later.
        if (response.kind == ScriptedResponse::Kind::Hold) {
            c.heldRequest = index;
            c.heldWantsClose = closeAfter;
        } else {
            respond(c, response, closeAfter);
        }
        // Emitted after the answer is written, so a slot finds the request already in m_requests.
        Q_EMIT requestReceived(index);
    }
}

void ScriptedHttpServer::respond(Connection& connection, const ScriptedResponse& response, bool closeAfter) {
    QTcpSocket* socket = connection.socket;
    switch (response.kind) {
    case ScriptedResponse::Kind::Drop:
        connection.closedByServer = true;
        socket->disconnectFromHost();
        return;
    case ScriptedResponse::Kind::EventStream: {
        connection.streaming = true;
        // No Content-Length is sent, so the stream stays open until closeStreams or the client
        // closes it.
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                          "Connection: close\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n");
        Q_EMIT streamOpened();
        return;
    }
    case ScriptedResponse::Kind::Hold:
        return;
    case ScriptedResponse::Kind::Reply:
        break;
    }
    // For example, status 404 with a 2-byte body writes "HTTP/1.1 404 Not Found", then
    // Content-Type if one is set, "Content-Length: 2", any extra headers, a blank line and the
    // body.
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (closeAfter)
        out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    if (closeAfter) {
        connection.closedByServer = true;
        socket->disconnectFromHost();
    }
}

} // namespace fqtest
