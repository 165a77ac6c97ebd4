#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

namespace fqtest {

// A plain TCP client for what no HTTP client would send (half a request, a raw space in a path, a
// socket that never speaks). It keeps every byte the server answers and may come from any 127.x.y.z
// address, so one test can play several clients. Everything runs on the event loop: wait with QTRY_.
class RawConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RawConnection)

public:
    explicit RawConnection(quint16 port, const QHostAddress& from = QHostAddress(QHostAddress::LocalHost),
                           QObject* parent = nullptr);

    void send(const QByteArray& bytes);
    // "GET path HTTP/1.1" with a Host header; the connection stays open for more.
    void get(const QByteArray& path);

    const QByteArray& received() const { return m_received; }
    // The status code of the first response; 0 while none has arrived.
    int status() const;
    // How many complete response heads have arrived.
    int responses() const { return static_cast<int>(m_received.count("\r\n\r\n")); }
    bool isConnected() const { return m_connected; }
    bool isClosed() const { return m_closed; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_connected = false;
    bool m_closed = false;
};

} // namespace fqtest
