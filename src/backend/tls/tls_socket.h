#pragma once

#include "tls_context.h"

#include <QByteArray>
#include <QTcpSocket>
#include <memory>

struct ssl_st;

namespace backend {

// The server side of one TLS connection under the server's TlsContext. To whoever reads and writes
// it (the HTTP parser, the responders, the connection's guard) it is a plain QTcpSocket carrying the
// decrypted stream; the encrypted bytes travel on a socket of its own. It emits encrypted() once the
// handshake is done and handshakeFailed() when the handshake cannot succeed; bytesWritten() counts
// the encrypted bytes that left.
class TlsSocket final : public QTcpSocket {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsSocket)

public:
    TlsSocket(std::shared_ptr<TlsContext> context, QObject* parent = nullptr);
    ~TlsSocket() override;

    bool setSocketDescriptor(qintptr socketDescriptor, SocketState state = ConnectedState,
                             OpenMode openMode = ReadWrite) override;
    qintptr socketDescriptor() const override;
    // Waits for the client's hello; call once, after setSocketDescriptor().
    void startServerEncryption();
    bool isEncrypted() const { return m_encrypted; }
    // Whether the handshake resumed an earlier session (a ticket or a cached session id).
    bool isSessionReused() const { return m_reused; }

    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void disconnectFromHost() override;
    void close() override;
    void setReadBufferSize(qint64 size) override;
    void setSocketOption(SocketOption option, const QVariant& value) override;
    QVariant socketOption(SocketOption option) override;
    bool waitForConnected(int msecs = 30000) override;
    bool waitForReadyRead(int msecs = 30000) override;
    bool waitForBytesWritten(int msecs = 30000) override;
    bool waitForDisconnected(int msecs = 30000) override;

signals:
    void encrypted();
    void handshakeFailed();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 readLineData(char* data, qint64 maxSize) override;
    qint64 skipData(qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    void onEncryptedBytes();
    void onTransportClosed();
    // Sends what the TLS layer has written (handshake records, encrypted data, alerts).
    void flushRecords();
    // flushRecords() once control is back in the event loop.
    void scheduleFlush();
    void failHandshake();
    void finish();

    std::shared_ptr<TlsContext> m_context;
    QTcpSocket* m_transport;
    ssl_st* m_ssl = nullptr;
    QByteArray m_plain; // decrypted, not read yet
    bool m_started = false;
    bool m_encrypted = false;
    bool m_reused = false;
    bool m_failed = false;
    bool m_finished = false;
    bool m_flushQueued = false;
};

} // namespace backend
