#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace platform {

// A start of the embedded backend that did not succeed; what() is a German text for the user.
class EmbeddedBackendError final : public std::runtime_error {
public:
    explicit EmbeddedBackendError(const QString& message);
    QString message() const { return QString::fromStdString(what()); }
};

struct EmbeddedBackendOptions {
    QString program; // empty: EmbeddedBackend::defaultProgram()
    QString dataDir; // empty: EmbeddedBackend::defaultDataDir()
    std::chrono::milliseconds startTimeout{60000};
    std::chrono::milliseconds stopTimeout{10000};
};

// Runs fennaquist-backend as a child process on a free loopback port for as long as this object
// lives: "serve --http 127.0.0.1:0 --dir DIR", with "--demo" when DIR is new. The server's first
// line on stdout names the bound address ("Server started at http://HOST:PORT").
class EmbeddedBackend final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EmbeddedBackend)

public:
    using Options = EmbeddedBackendOptions;

    explicit EmbeddedBackend(Options options = {}, QObject* parent = nullptr);
    ~EmbeddedBackend() override; // stops the server

    // FENNAQUIST_BACKEND_BIN, else fennaquist-backend next to the running executable.
    static QString defaultProgram();
    // <user data folder>/fennaquist/backend
    static QString defaultDataDir();
    // "http://HOST:PORT" from "Server started at http://HOST:PORT", or an empty text.
    static QString addressFromFirstLine(const QByteArray& line);

    // Starts the server and completes with its base URL; throws EmbeddedBackendError.
    QCoro::Task<QString> start();
    // SIGTERM, wait, then kill after the stop timeout.
    void stop();

    bool isRunning() const;
    QString url() const { return m_url; }
    QString program() const { return m_options.program; }
    QString dataDir() const { return m_options.dataDir; }
    // The arguments of the last start.
    QStringList arguments() const { return m_arguments; }

private:
    void drainOutput();

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QStringList m_arguments;
    QString m_url;
};

} // namespace platform
