#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace fqtest {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it came over the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray path;     // raw path of the request line, without the query
    QByteArray rawQuery; // raw query text after "?", still encoded
    HeaderList headers;  // in the order received
    QByteArray body;
    int connection = 0; // number of the TCP connection that carried it

    QByteArray header(const QByteArray& name) const; // first value, case-insensitive; empty when absent
    bool hasHeader(const QByteArray& name) const;
    // Query items split at "&" and "=", percent-decoded ("+" is kept as "+").
    QList<QPair<QString, QString>> queryItems() const;
};

// What the server does with a request.
struct ScriptedResponse {
    enum class Kind {
        Reply,       // status line, headers with Content-Length, body
        Drop,        // close the connection without answering
        EventStream, // 200 text/event-stream without length, kept open for push() and closeStreams()
        Hold,        // no answer until answerHeld()
    };
    Kind kind = Kind::Reply;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;

    static ScriptedResponse json(int status, const QByteArray& body);
    static ScriptedResponse text(int status, const QByteArray& body,
                                 const QByteArray& contentType = "text/plain; charset=utf-8");
    static ScriptedResponse noContent();
    static ScriptedResponse drop();
    static ScriptedResponse eventStream();
    static ScriptedResponse hold();
};

// A small HTTP/1.1 server on a free loopback port. Each request is recorded, then answered by the next
// queued response, else by the handler, else with a 404 JSON body. Like the real backend, it keeps
// connections open after a reply, so a client that wants them closed must close them itself.
class ScriptedHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedHttpServer)

public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    bool listen();
    QString baseUrl() const; // "http://127.0.0.1:PORT"

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // When set, a request with "Connection: close" is answered with "Connection: close" and the
    // connection is closed after the answer; by default the server keeps every connection open.
    void setHonorConnectionClose(bool honor) { m_honorConnectionClose = honor; }
    void enqueue(ScriptedResponse response) { m_queue.append(std::move(response)); }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    qsizetype requestCount() const { return m_requests.size(); }
    const RecordedRequest& lastRequest() const { return m_requests.constLast(); }
    void clearRequests() { m_requests.clear(); }
    // The index of the newest recorded request that matches, -1 when none does.
    qsizetype lastIndexOf(const std::function<bool(const RecordedRequest&)>& matches) const;

    int openConnections() const { return static_cast<int>(m_connections.size()); }
    int connectionsClosedByClient() const { return m_closedByClient; }
    int openStreams() const;
    int heldRequests() const;

    // Writes raw bytes to every open event stream, e.g. "id:c1\nevent:PB_CONNECT\ndata:{}\n\n".
    void push(const QByteArray& raw);
    // Convenience for one message: the fields in PocketBase's order, each line without a blank.
    void pushEvent(const QByteArray& id, const QByteArray& event, const QByteArray& data);
    // Closes every open event stream from the server's side.
    void closeStreams();
    // Answers a request that was held, by its index in requests().
    void answerHeld(qsizetype requestIndex, const ScriptedResponse& response);

Q_SIGNALS:
    void requestReceived(qsizetype index);
    void streamOpened();

private:
    struct Connection {
        QTcpSocket* socket = nullptr;
        int number = 0;
        QByteArray buffer;
        bool streaming = false;
        bool closedByServer = false;
        std::optional<qsizetype> heldRequest;
        bool heldWantsClose = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void onDisconnected(QTcpSocket* socket);
    void processBuffer(Connection& connection);
    void respond(Connection& connection, const ScriptedResponse& response, bool closeAfter);

    QTcpServer* m_server;
    Handler m_handler;
    QList<ScriptedResponse> m_queue;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, Connection> m_connections;
    int m_nextConnection = 1;
    int m_closedByClient = 0;
    bool m_honorConnectionClose = false;
};

} // namespace fqtest
