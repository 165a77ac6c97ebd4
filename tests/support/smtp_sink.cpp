#include "smtp_sink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace fqtest {

namespace {

// Binds port 0 itself and prints the port, so no other process can take it between choosing and
// binding. Each message becomes one file: the envelope recipients on the first line, then the data.
const char* const kScript = R"PY(
import asyncio, os, sys
from aiosmtpd.smtp import SMTP

folder = sys.argv[1]
refused = set(a.lower() for a in sys.argv[2:])

class Keep:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in refused:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(folder, "%06d" % len(os.listdir(folder)))
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode()
        with open(name + ".tmp", "wb") as f:
            f.write((",".join(envelope.rcpt_tos) + "\n").encode() + data)
        os.rename(name + ".tmp", name + ".eml")
        return "250 OK"

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Keep(), decode_data=False), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)PY";

} // namespace

SmtpSink::~SmtpSink() {
    stop();
}

bool SmtpSink::start(const QStringList& refusedRecipients) {
    m_dir = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Debian's interpreter, which has python3-aiosmtpd, even when another python3 comes first on PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process->start(python, QStringList{QStringLiteral("-c"), QString::fromUtf8(kScript), m_dir->path()} +
                                 refusedRecipients);
    if (!m_process->waitForStarted(10000)) {
        m_error = m_process->errorString();
        return false;
    }
    QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        out += m_process->readAllStandardOutput();
    }
    m_port = out.trimmed().toUShort();
    if (m_port == 0)
        m_error = QString::fromUtf8(m_process->readAllStandardError());
    return m_port != 0;
}

void SmtpSink::stop() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QList<SmtpSink::Message> SmtpSink::messages() const {
    QList<Message> out;
    if (!m_dir)
        return out;
    const QDir dir(m_dir->path());
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        const qsizetype nl = data.indexOf('\n');
        Message message;
        message.envelopeRecipients =
            QString::fromUtf8(data.left(nl)).split(QLatin1Char(','), Qt::SkipEmptyParts);
        message.raw = data.mid(nl + 1);
        out.append(message);
    }
    return out;
}

QByteArray SmtpSink::Message::header(const QByteArray& name) const {
    const QByteArray head = raw.left(raw.indexOf("\r\n\r\n") >= 0 ? raw.indexOf("\r\n\r\n") : raw.size());
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

namespace {

// The headers and body of the MIME part whose Content-Type starts with contentType.
std::pair<QByteArray, QByteArray> findPart(const QByteArray& raw, const QByteArray& contentType) {
    const QByteArray normalized = QByteArray(raw).replace("\r\n", "\n");
    const qsizetype at = normalized.indexOf("Content-Type: " + contentType);
    if (at < 0)
        return {};
    const qsizetype bodyStart = normalized.indexOf("\n\n", at);
    if (bodyStart < 0)
        return {};
    const qsizetype partStart = normalized.lastIndexOf("\n--", at);
    const QByteArray headers = normalized.mid(partStart + 1, bodyStart - partStart);
    qsizetype end = normalized.indexOf("\n--", bodyStart + 2);
    if (end < 0)
        end = normalized.size();
    return {headers, normalized.mid(bodyStart + 2, end - bodyStart - 2)};
}

} // namespace

QByteArray SmtpSink::Message::part(const QByteArray& contentType) const {
    const auto [headers, body] = findPart(raw, contentType);
    if (headers.toLower().contains("content-transfer-encoding: base64"))
        return QByteArray::fromBase64(QByteArray(body).replace("\n", ""));
    return body;
}

QByteArray SmtpSink::Message::partFilename(const QByteArray& contentType) const {
    const auto [headers, body] = findPart(raw, contentType);
    static const QRegularExpression name(QStringLiteral("filename=\"([^\"]*)\""));
    const QRegularExpressionMatch match = name.match(QString::fromUtf8(headers));
    return match.hasMatch() ? match.captured(1).toUtf8() : QByteArray();
}

} // namespace fqtest
