/*
 * Checks how EmbeddedBackend runs a server program as a child process, takes its address from the
 * program's first output line and stops it again. Each test writes a shell script into a temporary
 * folder to play that program. The script records its arguments in args.txt beside itself, and
 * kServer adds a data file, the address line and a SIGTERM trap that leaves stopped.txt. Start
 * failures arrive as an EmbeddedBackendError thrown while waiting on start(), which startError
 * turns into its message.
 */
#include "platform/embedded_backend.h"
#include "support/test_window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using platform::EmbeddedBackend;
using platform::EmbeddedBackendError;

namespace {

// A stand-in for fennaquist-backend: records its arguments next to itself, reports stopping.
QString writeScript(const QTemporaryDir& dir, const QByteArray& body) {
    const QString path = dir.filePath(QStringLiteral("fake-backend"));
    QFile file(path);
    // An empty path comes back when the file cannot be written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Each argument goes on its own line of args.txt, found through the script's own folder so
    // argsOf can read it back.
    file.write("#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$here/args.txt\"\n");
    file.write(body);
    file.close();
    // The file is owner-only and executable; without the execute bit the program could not be
    // started.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

const QByteArray kServer = "trap 'echo stopped > \"$here/stopped.txt\"; exit 0' TERM\n"
                           "touch \"$5/data.db\"\n"
                           "echo 'Server started at http://127.0.0.1:45678'\n"
                           "while :; do sleep 0.05; done\n";

QStringList argsOf(const QTemporaryDir& dir) {
    QFile file(dir.filePath(QStringLiteral("args.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns an empty string when start succeeded; otherwise the message of the thrown
// EmbeddedBackendError.
QString startError(EmbeddedBackend& backend) {
    try {
        fqtest::waitFor(backend.start());
    } catch (const EmbeddedBackendError& e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestEmbeddedBackend final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressFromFirstLine_data();
    void addressFromFirstLine();
    void startsWithDemoDataOnlyInANewFolder();
    void stopsTheServerWhenItGoesAway();
    void aChattyServerDoesNotBlock();
    void failures_data();
    void failures();
    void programComesFromTheEnvironment();
};

void TestEmbeddedBackend::addressFromFirstLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("url");
    QTest::newRow("loopback") << QByteArray("Server started at http://127.0.0.1:41234")
                              << "http://127.0.0.1:41234";
    QTest::newRow("trailing space") << QByteArray("Server started at http://127.0.0.1:8090 ")
                                    << "http://127.0.0.1:8090";
    QTest::newRow("other text") << QByteArray("Listening on 127.0.0.1:8090") << "";
    QTest::newRow("no scheme") << QByteArray("Server started at 127.0.0.1:8090") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestEmbeddedBackend::addressFromFirstLine() {
    QFETCH(QByteArray, line);
    QFETCH(QString, url);
    QCOMPARE(EmbeddedBackend::addressFromFirstLine(line), url);
}

void TestEmbeddedBackend::startsWithDemoDataOnlyInANewFolder() {
    QTemporaryDir dir;
    // A nested folder that does not exist yet; the backend creates it with mode 0700.
    const QString data = dir.filePath(QStringLiteral("share/fennaquist/backend"));
    const QString program = writeScript(dir, kServer);
    {
        EmbeddedBackend backend({.program = program, .dataDir = data});
        QCOMPARE(fqtest::waitFor(backend.start()), QStringLiteral("http://127.0.0.1:45678"));
        QVERIFY(backend.isRunning());
        // Port 0 lets the server choose; the real port comes back in the first line. --demo is
        // passed only because the folder is new.
        QCOMPARE(argsOf(dir), (QStringList{"serve", "--http", "127.0.0.1:0", "--dir", data, "--demo"}));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(data).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777u, 0700u);
    }
    // The folder now holds the server's data: no demo data on the next start.
    EmbeddedBackend backend({.program = program, .dataDir = data});
    QCOMPARE(fqtest::waitFor(backend.start()), QStringLiteral("http://127.0.0.1:45678"));
    QCOMPARE(argsOf(dir), (QStringList{"serve", "--http", "127.0.0.1:0", "--dir", data}));
}

void TestEmbeddedBackend::stopsTheServerWhenItGoesAway() {
    QTemporaryDir dir;
    const QString program = writeScript(dir, kServer);
    auto backend = std::make_unique<EmbeddedBackend>(platform::EmbeddedBackendOptions{
        .program = program, .dataDir = dir.filePath(QStringLiteral("data"))});
    fqtest::waitFor(backend->start());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("stopped.txt"))));
    // Destroying the backend is what stops the server.
    backend.reset();
    // SIGTERM reached the server and it finished before the destructor returned.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("stopped.txt"))));
}

void TestEmbeddedBackend::aChattyServerDoesNotBlock() {
    QTemporaryDir dir;
    // After the address line, the script writes two million bytes. done.txt appears only if the
    // backend keeps draining that output, since a full unread pipe would block the writer.
    const QString program = writeScript(dir, "echo 'Server started at http://127.0.0.1:45679'\n"
                                             "head -c 2000000 /dev/zero | tr '\\0' 'x'\n"
                                             "echo done > \"$here/done.txt\"\n"
                                             "while :; do sleep 0.05; done\n");
    EmbeddedBackend backend({.program = program, .dataDir = dir.filePath(QStringLiteral("data"))});
    QCOMPARE(fqtest::waitFor(backend.start()), QStringLiteral("http://127.0.0.1:45679"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("done.txt"))), 20000);
}

void TestEmbeddedBackend::failures_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");
    // An empty script means no file is written, so the program path does not exist. The message is
    // compared as a prefix, so more text may follow it.
    QTest::newRow("missing program") << QByteArray() << "Der eingebaute Server wurde nicht gefunden: ";
    QTest::newRow("exits at once") << QByteArray("echo kaputt >&2\nexit 3\n")
                                   << "Der eingebaute Server konnte nicht gestartet werden (Exit-Code 3).";
    QTest::newRow("wrong first line")
        << QByteArray("echo 'hello'\nsleep 5\n") << "Der eingebaute Server hat keine Adresse gemeldet.";
    // With no output at all, the silent row runs into the 500 ms startTimeout set below.
    QTest::newRow("silent") << QByteArray("sleep 5\n") << "Der eingebaute Server meldet sich nicht.";
}

void TestEmbeddedBackend::failures() {
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString program =
        script.isEmpty() ? dir.filePath(QStringLiteral("no-such-backend")) : writeScript(dir, script);
    EmbeddedBackend backend({.program = program,
                             .dataDir = dir.filePath(QStringLiteral("data")),
                             .startTimeout = std::chrono::milliseconds(500)});
    const QString error = startError(backend);
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // A failed start leaves nothing running.
    QVERIFY(!backend.isRunning());
}

void TestEmbeddedBackend::programComesFromTheEnvironment() {
    qputenv("FENNAQUIST_BACKEND_BIN", "/opt/fennaquist/bin/fennaquist-backend");
    QCOMPARE(EmbeddedBackend::defaultProgram(), QStringLiteral("/opt/fennaquist/bin/fennaquist-backend"));
    qunsetenv("FENNAQUIST_BACKEND_BIN");
    // Without the variable, the program is looked for next to the application.
    QCOMPARE(EmbeddedBackend::defaultProgram(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/fennaquist-backend"));
    QVERIFY(EmbeddedBackend::defaultDataDir().endsWith(QStringLiteral("/fennaquist/backend")));
}

QTEST_GUILESS_MAIN(TestEmbeddedBackend)
#include "tst_embedded_backend.moc"
