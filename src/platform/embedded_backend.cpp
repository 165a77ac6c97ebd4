#include "embedded_backend.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace platform {

namespace {

// The login data, the signing secret and the shop's records live in the data folder.
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool isNewFolder(const QString& path) {
    const QDir dir(path);
    return !dir.exists() ||
           dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

EmbeddedBackendError::EmbeddedBackendError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

EmbeddedBackend::EmbeddedBackend(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    if (m_options.program.isEmpty())
        m_options.program = defaultProgram();
    if (m_options.dataDir.isEmpty())
        m_options.dataDir = defaultDataDir();
}

EmbeddedBackend::~EmbeddedBackend() {
    stop();
}

QString EmbeddedBackend::defaultProgram() {
    const QString fromEnv = qEnvironmentVariable("FENNAQUIST_BACKEND_BIN");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/fennaquist-backend");
}

QString EmbeddedBackend::defaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/fennaquist/backend");
}

QString EmbeddedBackend::addressFromFirstLine(const QByteArray& line) {
    static const QRegularExpression pattern(QStringLiteral("^Server started at (https?://\\S+)\\s*$"));
    const auto match = pattern.match(QString::fromUtf8(line));
    return match.hasMatch() ? match.captured(1) : QString();
}

bool EmbeddedBackend::isRunning() const {
    return m_process && m_process->state() != QProcess::NotRunning;
}

QCoro::Task<QString> EmbeddedBackend::start() {
    QPointer self(this);
    stop();

    const QFileInfo program(m_options.program);
    if (!program.isFile() || !program.isExecutable())
        throw EmbeddedBackendError(
            QStringLiteral("Der eingebaute Server wurde nicht gefunden: %1").arg(m_options.program));

    const bool fresh = isNewFolder(m_options.dataDir);
    if (!QDir().mkpath(m_options.dataDir))
        throw EmbeddedBackendError(
            QStringLiteral("Der Datenordner %1 kann nicht angelegt werden.").arg(m_options.dataDir));
    QFile::setPermissions(m_options.dataDir, kOwnerOnlyFolder);

    m_arguments = {QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--dir"), m_options.dataDir};
    if (fresh)
        m_arguments << QStringLiteral("--demo");

    m_process = std::make_unique<QProcess>();
    // The server's own messages go to our diagnostic output; stdout is read for the address.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // Should the client die without cleaning up, the server goes with it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process->start(m_options.program, m_arguments, QIODevice::ReadOnly);

    QProcess* process = m_process.get();
    const QDeadlineTimer deadline(m_options.startTimeout);
    while (!process->canReadLine()) {
        if (process->state() == QProcess::NotRunning || process->error() == QProcess::FailedToStart) {
            const QString reason = process->error() == QProcess::FailedToStart
                                       ? process->errorString()
                                       : QStringLiteral("Exit-Code %1").arg(process->exitCode());
            m_process.reset();
            throw EmbeddedBackendError(
                QStringLiteral("Der eingebaute Server konnte nicht gestartet werden (%1).").arg(reason));
        }
        if (deadline.hasExpired()) {
            stop();
            throw EmbeddedBackendError(QStringLiteral("Der eingebaute Server meldet sich nicht."));
        }
        // Polling with a timer of our own: a wait on the process's signals would never end if the
        // process object went away in the meantime.
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (!self)
            co_return QString();
        if (m_process.get() != process)
            throw EmbeddedBackendError(
                QStringLiteral("Der Start des eingebauten Servers wurde abgebrochen."));
    }

    const QByteArray firstLine = process->readLine();
    m_url = addressFromFirstLine(firstLine.trimmed());
    if (m_url.isEmpty()) {
        stop();
        throw EmbeddedBackendError(QStringLiteral("Der eingebaute Server hat keine Adresse gemeldet."));
    }
    // Keep the pipe empty, or a chatty server would block on a full pipe.
    connect(process, &QProcess::readyReadStandardOutput, this, &EmbeddedBackend::drainOutput);
    drainOutput();
    co_return m_url;
}

void EmbeddedBackend::drainOutput() {
    if (m_process)
        m_process->readAllStandardOutput();
}

void EmbeddedBackend::stop() {
    if (!m_process)
        return;
    std::unique_ptr<QProcess> process = std::move(m_process);
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(static_cast<int>(m_options.stopTimeout.count()))) {
            process->kill();
            process->waitForFinished(static_cast<int>(m_options.stopTimeout.count()));
        }
    }
    m_url.clear();
}

} // namespace platform
