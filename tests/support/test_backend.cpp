#include "test_backend.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

namespace fqtest {

namespace {
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopGraceMs = 10000;
} // namespace

TestBackend::TestBackend()
    : TestBackend(Options{}) {}

TestBackend::TestBackend(Options options)
    : m_options(std::move(options)) {}

TestBackend::~TestBackend() {
    stop();
}

QString TestBackend::binary() {
    return qEnvironmentVariable("FENNAQUIST_BACKEND_BIN");
}

QString TestBackend::dataDir() const {
    return m_dir ? m_dir->path() : QString();
}

QByteArray TestBackend::output() const {
    QByteArray out = m_output;
    if (m_process)
        out += m_process->peek(m_process->bytesAvailable());
    return out;
}

bool TestBackend::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

bool TestBackend::start() {
    if (isRunning())
        return true;
    const QString bin = binary();
    if (bin.isEmpty()) {
        m_error = QStringLiteral("FENNAQUIST_BACKEND_BIN is not set");
        return false;
    }
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) {
            m_error = QStringLiteral("cannot create a temporary data folder");
            return false;
        }
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : m_options.extraEnv) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    m_process->setProcessEnvironment(env);
    QStringList args{QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--dir"), m_dir->path()};
    if (m_options.demo)
        args.append(
            {QStringLiteral("--demo"), QStringLiteral("--demo-days"), QString::number(m_options.demoDays)});
    args.append(m_options.extraArgs);
    m_process->start(bin, args);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(bin, m_process->errorString());
        return false;
    }

    static const QRegularExpression firstLine(QStringLiteral("^Server started at (http://\\S+)\\r?\\n"));
    QByteArray stdoutText;
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        m_process->waitForReadyRead(100);
        stdoutText += m_process->readAllStandardOutput();
        m_output += m_process->readAllStandardError();
        const QRegularExpressionMatch match = firstLine.match(QString::fromUtf8(stdoutText));
        if (match.hasMatch()) {
            m_url = match.captured(1);
            m_output += stdoutText;
            return true;
        }
        if (m_process->state() != QProcess::Running)
            break;
    }
    m_output += stdoutText + m_process->readAllStandardError();
    m_error = QStringLiteral("the server did not report its address: %1").arg(QString::fromUtf8(m_output));
    stop();
    return false;
}

void TestBackend::stop() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopGraceMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopGraceMs);
        }
    }
    m_output += m_process->readAllStandardOutput();
    m_output += m_process->readAllStandardError();
    m_process.reset();
    m_url.clear();
}

bool TestBackend::createUser(const QString& email, const QString& password, const QString& role) {
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid())
            return false;
    }
    QProcess tool;
    tool.start(binary(), {QStringLiteral("users"), QStringLiteral("create"), email, password, role,
                          QStringLiteral("--dir"), m_dir->path()});
    if (!tool.waitForFinished(kStartTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        m_error = QStringLiteral("users create did not finish");
        return false;
    }
    m_output += tool.readAllStandardOutput() + tool.readAllStandardError();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_error = QStringLiteral("users create failed: %1").arg(QString::fromUtf8(m_output));
        return false;
    }
    return true;
}

} // namespace fqtest
