#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace fqtest {

// A real SMTP server for one test: python3's aiosmtpd on a free loopback port, which accepts every
// message and keeps it as a file. Needs python3-aiosmtpd.
class SmtpSink final {
public:
    struct Message {
        QStringList envelopeRecipients;
        QByteArray raw; // as the server received it (headers and MIME body)

        QByteArray header(const QByteArray& name) const;
        // The decoded body of the first MIME part with this content type (e.g. "application/pdf").
        QByteArray part(const QByteArray& contentType) const;
        // The filename of that part.
        QByteArray partFilename(const QByteArray& contentType) const;
    };

    SmtpSink() = default;
    ~SmtpSink();
    Q_DISABLE_COPY_MOVE(SmtpSink)

    // Starts the server and waits until it listens. It answers RCPT TO for refusedRecipients with
    // "550 5.1.1 Mailbox unavailable" and takes the message for the others.
    bool start(const QStringList& refusedRecipients = {});
    void stop();
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // Every message received so far, in order of arrival.
    QList<Message> messages() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace fqtest
