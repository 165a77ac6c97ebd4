/*
 * Implements the raw client: the constructor ties socket signals to two flags and a growing byte
 * buffer, binds the chosen source address and then connects. Answers reach m_received only through
 * readyRead and errorOccurred.
 */
#include "raw_connection.h"

namespace fqtest {

RawConnection::RawConnection(quint16 port, const QHostAddress& from, QObject* parent)
    : QObject(parent) {
    connect(&m_socket, &QTcpSocket::connected, this, [this] { m_connected = true; });
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        m_received += m_socket.readAll();
        m_closed = true;
    });
    // Binding before connecting is what lets a test send from another loopback address such as
    // 127.0.0.2.
    m_socket.bind(from);
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void RawConnection::send(const QByteArray& bytes) {
    m_socket.write(bytes);
}

void RawConnection::get(const QByteArray& path) {
    send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

int RawConnection::status() const {
    if (!m_received.startsWith("HTTP/1.1 ") || m_received.size() < 12)
        return 0;
    // The code sits in bytes 9 to 11 after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404.
    return m_received.mid(9, 3).toInt();
}

} // namespace fqtest
