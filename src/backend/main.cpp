#include "auth/user_admin.h"
#include "backend_server.h"
#include "backup/backup.h"
#include "bookings/daily_closing.h"
#include "bookings/money.h"
#include "bookings/shop_time.h"
#include "command_line.h"
#include "common/clock.h"
#include "common/test_knobs.h"
#include "dsfinvk/closing_source.h"
#include "dsfinvk/export_writer.h"
#include "files/file_storage.h"
#include "statement_run.h"
#include "store/database.h"
#include "store/domain_error.h"
#include "store/record_store.h"
#include <QSaveFile>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalFds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop through a socket pair, outside the signal handler.
void installShutdownSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalFds[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

QString readPassword(const QString& argument) {
    if (argument != QLatin1String("-"))
        return argument;
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

// Opens the data folder of --dir and hands its store to `run`, whose result is the exit code. A folder
// that does not open, or an error `run` throws, is printed to stderr and ends with exit code 1.
template <typename Run>
int withStore(const backend::Command& command, Run&& run) {
    QTextStream err(stderr);
    QString error;
    std::unique_ptr<backend::Database> db = backend::openDataFolder(command.serve.dataDir, &error);
    if (!db) {
        err << error << '\n';
        return 1;
    }
    backend::RecordStore store(*db, backend::Schema::shop());
    try {
        return run(store);
    } catch (const backend::DomainError& e) {
        err << e.text() << '\n';
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << '\n';
    }
    return 1;
}

int runUsersCommand(const backend::Command& command) {
    return withStore(command, [&command](backend::RecordStore& store) {
        backend::UserAdmin admin(store);
        const QString email = command.arguments.value(0);
        if (command.kind == backend::Command::Kind::UsersCreate) {
            admin.create(email, readPassword(command.arguments.value(1)), command.arguments.value(2));
            QTextStream(stdout) << QStringLiteral("Benutzer %1 angelegt.\n").arg(email);
        } else {
            admin.setPassword(email, readPassword(command.arguments.value(1)));
            QTextStream(stdout) << QStringLiteral("Passwort von %1 gesetzt.\n").arg(email);
        }
        return 0;
    });
}

int runClosingCommand(const backend::Command& command) {
    return withStore(command, [&command](backend::RecordStore& store) {
        const backend::Record closing = backend::daily_closing::make(
            store, command.serve.dataDir, backend::daily_closing::Origin::CommandLine, QString());
        QTextStream(stdout) << backend::daily_closing::summary(closing) << '\n';
        return 0;
    });
}

int runStatementsCommand(const backend::Command& command) {
    return withStore(command, [&command](backend::RecordStore& store) {
        QTextStream out(stdout);
        backend::FileStorage files(QDir(command.serve.dataDir).filePath(QStringLiteral("storage")));
        backend::StatementRunOptions options;
        options.dataDir = command.serve.dataDir;
        options.folder = command.arguments.value(0);
        options.send = command.send;
        options.progress = [&out](int done, int total, const QString& line) {
            out << QStringLiteral("[%1/%2] %3").arg(done).arg(total).arg(line) << Qt::endl;
        };
        const backend::StatementRunResult r = backend::runStatements(store, files, options);
        out << QStringLiteral("%1 Abrechnungen geschrieben nach %2.").arg(r.written).arg(options.folder);
        if (command.send)
            out << QStringLiteral(" Versendet: %1, bereits zuvor versendet: %2, ohne E-Mail-Adresse: %3.")
                       .arg(r.queued)
                       .arg(r.alreadyQueued)
                       .arg(r.withoutAddress);
        out << QStringLiteral(" Summe der Salden: %1.").arg(backend::money::formatEuro(r.balanceCents))
            << Qt::endl;
        return 0;
    });
}

int runCertFingerprint(const backend::Command& command) {
    const QString path = backend::certificatePath(command.serve.tls, command.serve.dataDir);
    QFile file(path);
    const QList<QSslCertificate> chain = file.open(QIODevice::ReadOnly)
                                             ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                             : QList<QSslCertificate>();
    if (chain.isEmpty()) {
        QTextStream(stderr) << QStringLiteral(
                                   "Kein Zertifikat unter %1. Es entsteht beim ersten Start mit --https.\n")
                                   .arg(path);
        return 1;
    }
    QTextStream(stdout) << backend::certificateFingerprint(chain.first()) << '\n';
    return 0;
}

int runBackupCommand(const backend::Command& command) {
    try {
        if (command.kind == backend::Command::Kind::Backup) {
            const QString path = backend::writeBackup(command.serve.dataDir, command.arguments.value(0));
            QTextStream(stdout) << QStringLiteral("Sicherung geschrieben: %1\n").arg(path);
        } else {
            backend::restoreBackup(command.arguments.value(0), command.serve.dataDir);
            QTextStream(stdout)
                << QStringLiteral("Sicherung zurückgespielt nach %1.\n").arg(command.serve.dataDir);
        }
    } catch (const std::exception& e) {
        QTextStream(stderr) << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
    return 0;
}

// Reads the closings and writes the ZIP; nothing in the data folder changes. The file appears whole or
// not at all.
int runExportCommand(const backend::Command& command) {
    return withStore(command, [&command](backend::RecordStore& store) {
        const QString dest = command.arguments.value(0);
        const QDate from = QDate::fromString(command.arguments.value(1), Qt::ISODate);
        const QDate to = QDate::fromString(command.arguments.value(2), Qt::ISODate);
        backend::dsfinvk::checkExportRange(from, to, backend::shopDate(backend::Clock::nowUtc()));
        const auto closings = backend::dsfinvk::loadClosings(store, command.serve.dataDir, from, to);
        QSaveFile file(dest);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(backend::dsfinvk::exportZip(closings, from, to)) < 0 || !file.commit()) {
            QTextStream(stderr) << QStringLiteral("Die Datei %1 konnte nicht geschrieben werden.").arg(dest)
                                << '\n';
            return 1;
        }
        QTextStream(stdout) << QStringLiteral("DSFinV-K-Export geschrieben: %1 (%2 Tagesabschlüsse)\n")
                                   .arg(dest)
                                   .arg(closings.size());
        return 0;
    });
}

} // namespace

int main(int argc, char* argv[]) {
    // Everything the server writes into its data folder is for its own user only.
    ::umask(077);
    // Invoice PDFs are laid out with Qt's text engine, which needs a GUI application. A server has no
    // display: unless the caller chose a platform, the one without a display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fennaquist-backend"));
    const backend::Command command = backend::parseCommandLine(QCoreApplication::arguments().mid(1));

    // Test faults and tunings from the environment count only with --test-hooks.
    if (command.serve.testHooks)
        backend::TestKnobs::enable();

    switch (command.kind) {
    case backend::Command::Kind::Help:
        QTextStream(stdout) << backend::helpText();
        return 0;
    case backend::Command::Kind::Invalid:
        QTextStream(stderr) << command.error << QStringLiteral("\n\n") << backend::helpText();
        return 2;
    case backend::Command::Kind::UsersCreate:
    case backend::Command::Kind::UsersSetPassword:
        return runUsersCommand(command);
    case backend::Command::Kind::CertFingerprint:
        return runCertFingerprint(command);
    case backend::Command::Kind::Backup:
    case backend::Command::Kind::Restore:
        return runBackupCommand(command);
    case backend::Command::Kind::ExportDsfinvk:
        return runExportCommand(command);
    case backend::Command::Kind::ClosingCreate:
        return runClosingCommand(command);
    case backend::Command::Kind::Statements:
        return runStatementsCommand(command);
    case backend::Command::Kind::Serve:
        break;
    }

    installShutdownSignals(app);
    backend::BackendServer server;
    QString error;
    if (!server.start(command.serve, &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    // Launchers read this exact first line to learn the bound address: plain http first when it is
    // served, then https, then the certificate's fingerprint for the tills to compare.
    QByteArray lines;
    if (server.port() != 0)
        lines += "Server started at " + backend::serverUrl(command.serve.host, server.port()).toUtf8() + '\n';
    if (server.httpsPort() != 0) {
        lines += "Server started at " +
                 backend::serverUrl(command.serve.httpsHost, server.httpsPort(), true).toUtf8() + '\n';
        lines += "TLS-Zertifikat SHA-256: " + server.certificateFingerprint().toLatin1() + '\n';
    }
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stdout);
    std::fflush(stdout);

    const int rc = QCoreApplication::exec();
    server.stop();
    QTextStream(stderr) << QStringLiteral("Server beendet.\n");
    return rc;
}
