#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>

class QTcpSocket;

namespace backend {

// The answers of one keep-alive connection, written in the order its requests came (HTTP/1.1 has no
// other way to pair them). A read may be answered on a reader thread: it holds its place until its
// answer comes back. A request that must run on the main thread (a write, a stream) waits until every
// request before it is answered, and the requests after it wait for it, so on one connection each
// request sees what the ones before it did, as if they ran one after another.
class AnswerQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnswerQueue)

public:
    // Hands a finished answer back; callable from any thread, at most once.
    using Reply = std::function<void(QByteArray wire, bool closeAfter)>;
    // Starts a read elsewhere; it answers through the reply.
    using Remote = std::function<void(Reply reply)>;
    // Runs a request here and writes its answer itself; false when the connection carries no further
    // requests (a stream took it over, or it closes).
    using Local = std::function<bool()>;

    explicit AnswerQueue(QTcpSocket* socket);

    // The queue of a connection, created with it.
    static AnswerQueue* of(QTcpSocket* socket);

    void addRemote(Remote start);
    void addLocal(Local run);
    bool isEmpty() const { return m_slots.empty(); }

private:
    struct Slot {
        quint64 id = 0;
        Remote remote;
        Local local;
        bool started = false;
        bool done = false;
        QByteArray wire;
        bool closeAfter = false;
    };

    void add(Slot slot);
    void pump();
    bool advance();
    void fill(quint64 id, QByteArray wire, bool closeAfter);

    QTcpSocket* m_socket;
    std::deque<Slot> m_slots;
    quint64 m_nextId = 0;
    bool m_pumping = false;
    bool m_finished = false; // closed or streaming: later requests are not answered
};

} // namespace backend
