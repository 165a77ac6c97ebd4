#include "tls_socket.h"

#include <QPointer>
#include <QVariant>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace backend {

namespace {

// SSL_write takes an int; larger writes go in pieces.
constexpr qint64 kMaxRecordWrite = 1 << 20;
constexpr int kReadChunk = 16384;

bool wantsMore(SSL* ssl, int result) {
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

} // namespace

TlsSocket::TlsSocket(std::shared_ptr<TlsContext> context, QObject* parent)
    : QTcpSocket(parent)
    , m_context(std::move(context))
    , m_transport(new QTcpSocket(this)) {
    connect(m_transport, &QTcpSocket::readyRead, this, &TlsSocket::onEncryptedBytes);
    connect(m_transport, &QTcpSocket::disconnected, this, &TlsSocket::onTransportClosed);
    connect(m_transport, &QTcpSocket::bytesWritten, this, &TlsSocket::bytesWritten);
    connect(m_transport, &QAbstractSocket::errorOccurred, this, [this](SocketError error) {
        setSocketError(error);
        setErrorString(m_transport->errorString());
        emit errorOccurred(error);
    });
}

TlsSocket::~TlsSocket() {
    if (m_ssl)
        SSL_free(m_ssl); // frees both memory BIOs with it
}

bool TlsSocket::setSocketDescriptor(qintptr socketDescriptor, SocketState state, OpenMode openMode) {
    if (!m_transport->setSocketDescriptor(socketDescriptor, state, openMode)) {
        setSocketError(m_transport->error());
        setErrorString(m_transport->errorString());
        return false;
    }
    setPeerAddress(m_transport->peerAddress());
    setPeerPort(m_transport->peerPort());
    setLocalAddress(m_transport->localAddress());
    setLocalPort(m_transport->localPort());
    setSocketState(m_transport->state());
    setOpenMode(openMode);
    return true;
}

qintptr TlsSocket::socketDescriptor() const {
    return m_transport->socketDescriptor();
}

void TlsSocket::startServerEncryption() {
    if (m_started)
        return;
    m_started = true;
    m_ssl = SSL_new(m_context->handle());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!m_ssl || !in || !out) {
        BIO_free(in);
        BIO_free(out);
        failHandshake();
        return;
    }
    SSL_set_bio(m_ssl, in, out);
    SSL_set_accept_state(m_ssl);
    if (m_transport->bytesAvailable() > 0)
        onEncryptedBytes();
}

void TlsSocket::onEncryptedBytes() {
    if (!m_ssl || m_finished || m_failed) {
        m_transport->skip(m_transport->bytesAvailable());
        return;
    }
    const QByteArray records = m_transport->readAll();
    if (records.isEmpty())
        return;
    BIO_write(SSL_get_rbio(m_ssl), records.constData(), static_cast<int>(records.size()));

    QPointer<TlsSocket> self(this);
    if (!m_encrypted) {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl);
        flushRecords(); // the server's flight, its tickets or an alert
        if (result != 1) {
            if (!wantsMore(m_ssl, result))
                failHandshake();
            return;
        }
        m_encrypted = true;
        m_reused = SSL_session_reused(m_ssl) == 1;
        m_context->countHandshake(m_reused);
        emit encrypted();
        if (!self || m_finished)
            return;
    }

    bool decrypted = false;
    char chunk[kReadChunk];
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, chunk, sizeof chunk);
        if (n > 0) {
            m_plain.append(chunk, n);
            decrypted = true;
            continue;
        }
        if (wantsMore(m_ssl, n))
            break;
        if (SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN)
            break; // the client's close_notify: its connection ends next
        // A damaged or forged record: nothing after it can be trusted.
        flushRecords();
        m_transport->abort();
        finish();
        return;
    }
    flushRecords();
    if (decrypted)
        emit readyRead();
}

void TlsSocket::flushRecords() {
    m_flushQueued = false;
    if (!m_ssl)
        return;
    BIO* out = SSL_get_wbio(m_ssl);
    char* data = nullptr;
    const long pending = BIO_get_mem_data(out, &data);
    if (pending <= 0)
        return;
    qint64 sent = 0;
    if (m_transport->state() == ConnectedState) {
        // Straight to the kernel while nothing waits in the transport's buffer: one system call and no
        // write notifier to arm. What the kernel does not take now (or a failure, which the transport
        // then reports) goes through the transport, which writes it once the socket can take it.
        if (m_transport->bytesToWrite() == 0) {
            const ssize_t n = ::send(static_cast<int>(m_transport->socketDescriptor()), data,
                                     static_cast<size_t>(pending), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent = n;
        }
        if (sent < pending)
            m_transport->write(data + sent, pending - sent);
    }
    (void)BIO_reset(out);
    if (sent > 0)
        emit bytesWritten(sent);
}

void TlsSocket::scheduleFlush() {
    if (m_flushQueued)
        return;
    m_flushQueued = true;
    QMetaObject::invokeMethod(this, &TlsSocket::flushRecords, Qt::QueuedConnection);
}

void TlsSocket::failHandshake() {
    m_failed = true;
    flushRecords(); // the alert, so the client learns why
    setSocketError(SslHandshakeFailedError);
    setErrorString(QStringLiteral("TLS handshake failed"));
    ERR_clear_error();
    emit handshakeFailed();
}

void TlsSocket::onTransportClosed() {
    finish();
}

void TlsSocket::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (state() == UnconnectedState)
        return;
    setSocketState(UnconnectedState);
    emit stateChanged(UnconnectedState);
    emit readChannelFinished();
    emit disconnected();
}

qint64 TlsSocket::bytesAvailable() const {
    return QTcpSocket::bytesAvailable() + m_plain.size();
}

qint64 TlsSocket::bytesToWrite() const {
    return m_transport->bytesToWrite() +
           (m_ssl ? static_cast<qint64>(BIO_ctrl_pending(SSL_get_wbio(m_ssl))) : 0);
}

void TlsSocket::disconnectFromHost() {
    if (m_finished || state() == UnconnectedState)
        return;
    if (m_encrypted) {
        ERR_clear_error();
        SSL_shutdown(m_ssl); // close_notify; the client's answer to it is not waited for
        flushRecords();      // with what was written before it
    }
    setSocketState(ClosingState);
    emit stateChanged(ClosingState);
    // Writes what is still buffered, then closes; its disconnected() finishes this socket.
    m_transport->disconnectFromHost();
}

void TlsSocket::close() {
    // Closing drops the connection at once, as abort() (which calls this) must.
    QIODevice::close();
    if (!m_finished) {
        m_transport->abort();
        finish();
    }
}

void TlsSocket::setReadBufferSize(qint64 size) {
    m_transport->setReadBufferSize(size);
}

void TlsSocket::setSocketOption(SocketOption option, const QVariant& value) {
    m_transport->setSocketOption(option, value);
}

QVariant TlsSocket::socketOption(SocketOption option) {
    return m_transport->socketOption(option);
}

// The server never blocks on a connection; these are here only so that nothing reaches the base
// class, which has no connection of its own.
bool TlsSocket::waitForConnected(int) {
    return state() == ConnectedState;
}
bool TlsSocket::waitForReadyRead(int) {
    return false;
}
bool TlsSocket::waitForBytesWritten(int) {
    return false;
}
bool TlsSocket::waitForDisconnected(int) {
    return state() == UnconnectedState;
}

qint64 TlsSocket::readData(char* data, qint64 maxSize) {
    const qint64 n = qMin(maxSize, static_cast<qint64>(m_plain.size()));
    if (n == 0)
        return m_finished ? -1 : 0;
    std::memcpy(data, m_plain.constData(), static_cast<size_t>(n));
    m_plain.remove(0, n);
    return n;
}

qint64 TlsSocket::readLineData(char* data, qint64 maxSize) {
    return QIODevice::readLineData(data, maxSize);
}

qint64 TlsSocket::skipData(qint64 maxSize) {
    const qint64 n = qMin(maxSize, static_cast<qint64>(m_plain.size()));
    if (n == 0)
        return m_finished ? -1 : 0;
    m_plain.remove(0, n);
    return n;
}

qint64 TlsSocket::writeData(const char* data, qint64 size) {
    if (!m_encrypted || m_finished || m_failed)
        return -1;
    qint64 done = 0;
    while (done < size) {
        ERR_clear_error();
        const int n = SSL_write(m_ssl, data + done, static_cast<int>(qMin(size - done, kMaxRecordWrite)));
        if (n <= 0)
            break;
        done += n;
    }
    // Sent when control is back in the event loop, so that an answer and the close that follows it
    // (or several writes of one answer) leave in one piece.
    scheduleFlush();
    return done > 0 || size == 0 ? done : -1;
}

} // namespace backend
