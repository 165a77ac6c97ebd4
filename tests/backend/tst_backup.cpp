// Backups of a running server: taken while payments stream in, restored into a fresh folder and
// compared record by record and file by file; an interrupted backup never looks complete; restore
// refuses a damaged backup and a folder that is not empty; the server's schedule keeps the newest N.

#include "common/api.h"
#include "common/pb.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "support/test_backend.h"
#include "support/wait_for.h"
#include "till/cart.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

using pocketbase::Json;

namespace {

const QString kCard = QStringLiteral("ZYN6826960"); // demo card of grp000000000019
// Group credited with a large topup_ec in initTestCase; sell() pays with kCard, so the sales only
// find enough balance if the card belongs to this group.
const QString kGroup = QStringLiteral("grp000000000019");

// Pairs an auth store with a client. store is declared first, so it is built before pb, which is
// given its address, and it is destroyed after pb.
struct Client {
    pocketbase::AuthStore store;
    pocketbase::PocketBase pb;
    explicit Client(const QString& url)
        : pb(url, &store) {}
};

// Outcome of one run of the backend binary as a command-line tool. crashed separates a killed
// process from one that exited with a code, because the code of a crashed process says nothing.
struct ToolResult {
    bool crashed = false;
    int exitCode = -1;
    QString output;
};

// Runs the backend binary with the given arguments and blocks for up to 120 s. Stdout and stderr
// are joined, stdout first, so the tests can search for a message without caring which stream
// printed it.
ToolResult runTool(const QStringList& arguments, const QStringList& env = {}) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits each NAME=VALUE entry at the first '=' only. The second section has no end, so a
    // value that holds '=' survives: A=b=c gives A → b=c.
    for (const QString& entry : env)
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    tool.setProcessEnvironment(environment);
    tool.start(fqtest::TestBackend::binary(), arguments);
    tool.waitForFinished(120000);
    return ToolResult{tool.exitStatus() == QProcess::CrashExit, tool.exitCode(),
                      QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError())};
}

// Every row of every table, in a stable order, as text: table → rows.
QMap<QString, QStringList> dumpDatabase(const QString& path) {
    QMap<QString, QStringList> out;
    // A fresh connection name on each call, so one dump never reuses a Qt connection name that is
    // still registered from another.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner scope ends every QSqlDatabase and QSqlQuery on this connection before
        // removeDatabase below runs. Qt needs the connection to be unused at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, so dumping never changes the folder being compared. The busy timeout lets
        // reads wait up to 10 s while the live server holds a write lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        // A file that cannot be opened gives an empty map. Callers then see zero purchases or a
        // mismatch rather than an error.
        if (!db.open())
            return out;
        QSqlQuery tables(db);
        tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        QStringList names;
        while (tables.next())
            names << tables.value(0).toString();
        for (const QString& table : names) {
            QSqlQuery rows(db);
            // Ordered by rowid so two dumps of the same data line up row by row. The name is
            // quoted so that any name read from sqlite_master is taken literally.
            rows.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
            while (rows.next()) {
                QStringList values;
                for (int i = 0; i < rows.record().count(); ++i)
                    values << rows.value(i).toString();
                // Each row becomes one string of its values joined by '|': a, 5, '' gives "a|5|".
                // A NULL turns into an empty string, so NULL and '' compare equal here.
                out[table] << values.join(QLatin1Char('|'));
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Relative path → SHA-256 of every file but the database's.
QMap<QString, QByteArray> dumpFiles(const QString& root) {
    QMap<QString, QByteArray> out;
    // Hidden files are hashed too. Directories themselves are not listed, so an empty folder makes
    // no difference to the result.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Skips data.db and every top-level name that begins with it, such as SQLite's -wal and
        // -shm side files. The database is compared by content through dumpDatabase instead.
        if (relative.startsWith(QLatin1String("data.db")))
            continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // Keyed by the path relative to root, so the maps of two different folders can be compared
        // directly with ==.
        out.insert(relative, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

// Only folders named fennaquist-backup-* count as finished. A hidden .partial work folder never
// matches this pattern. The list is sorted by name, and scheduleKeepsTheNewestBackups treats that
// order as oldest first.
QStringList completeBackups(const QString& dest) {
    return QDir(dest).entryList({QStringLiteral("fennaquist-backup-*")}, QDir::Dirs | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// A server on a restored data folder.
struct RestoredServer {
    QProcess process;
    QString url;
    QString output;

    // Starts serve on port 0 so the system picks a free port, then reads stdout until the first
    // line gives the URL. url stays empty if the process ends, or if 60 s pass with no output.
    explicit RestoredServer(const QString& dataDir) {
        process.start(fqtest::TestBackend::binary(),
                      {QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--dir"), dataDir});
        // Anchored at the start and requiring the line end. A first line that arrives in pieces
        // therefore cannot match early with a cut-off URL.
        static const QRegularExpression firstLine(QStringLiteral("^Server started at (http://\\S+)\\r?\\n"));
        QByteArray printed;
        while (url.isEmpty() && process.waitForReadyRead(60000)) {
            printed += process.readAllStandardOutput();
            url = firstLine.match(QString::fromUtf8(printed)).captured(1);
        }
        // Kept so that a failed start can be shown in the test message. Whatever was on stderr is
        // appended after the stdout that was read.
        output = QString::fromUtf8(printed + process.readAllStandardError());
    }
    // Asks the server to stop and kills it if it has not exited after 10 s. This keeps the server
    // from running on after the temporary folder it serves is gone.
    ~RestoredServer() {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    // The destructor owns and ends the process, so copies or moves would end the same server
    // twice.
    Q_DISABLE_COPY_MOVE(RestoredServer)
};

} // namespace

class TestBackup final : public QObject {
    Q_OBJECT

private:
    // Demo server shared by all slots except the schedule test, started in initTestCase. The
    // Options fields are given by position: demo flag, extra arguments, extra environment.
    fqtest::TestBackend m_server{fqtest::TestBackend::Options{true, {QStringLiteral("--test-hooks")}, {}}};
    std::unique_ptr<Client> m_cashier;
    // Product every sale scans, looked up once by barcode. sell() and stockOf() dereference it, so
    // they may only run after initTestCase has filled it.
    std::optional<Product> m_product;

    // Blocks until the given demo user's password login succeeds. Each client keeps its token in
    // its own store, so sessions on two servers, or of two users, stay apart.
    std::unique_ptr<Client> login(const QString& url, const fqtest::DemoLogin& who) {
        auto client = std::make_unique<Client>(url);
        fqtest::waitFor(client->pb.collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromUtf8(who.email), QString::fromUtf8(who.password)));
        return client;
    }

    // One sale of one piece on the test card, as the till makes it.
    bool sell() {
        Cart cart;
        cart.scan(*m_product);
        // The api calls take no client argument; initTestCase points pb at the cashier before any
        // of them runs. The expected gross total is built from the cart's own total.
        const api::PaymentOutcome outcome = fqtest::waitFor(api::processPaymentWithPaymentCard(
            *cart.cartJson(), kCard, api::expectedGrossTotalText(cart.totalCents()), std::nullopt));
        return outcome.succeeded();
    }

    // Reads the product's current stock through the given client. The same product can thus be
    // checked on the live server and on a restored one.
    qint64 stockOf(Client& client) {
        return fqtest::waitFor(client.pb.collection(QStringLiteral("products")).getOne(m_product->id()))
            .getIntValue(QStringLiteral("stock"));
    }

    // Counts the purchases rows directly from the folder's data.db, without going through the
    // server. The result is 0 if the file cannot be opened.
    int purchaseCount(const QString& dataDir) {
        return dumpDatabase(QDir(dataDir).filePath(QStringLiteral("data.db")))
            .value(QStringLiteral("purchases"))
            .size();
    }

    // Invoices the server has still to write (it writes them after the sale, on its own).
    int pendingInvoices(const QString& dataDir) {
        return dumpDatabase(QDir(dataDir).filePath(QStringLiteral("data.db")))
            .value(QStringLiteral("_invoice_jobs"))
            .size();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_cashier = login(m_server.url(), fqtest::kDemoCashier);
        // Sets the global pb used by the api calls. cleanupTestCase clears it, because m_cashier
        // owns the client it points to.
        pb = &m_cashier->pb;
        m_product = fqtest::waitFor(api::lookupProductByBarcode(QStringLiteral("100001")));
        QVERIFY(m_product);
        // Enough balance for every sale of this test.
        auto admin = login(m_server.url(), fqtest::kDemoAdmin);
        // Posts one topup_ec transaction of 1 000 000 cents for kGroup through the test-records
        // route, as the admin. It is sized so the sales of every slot fit in the balance.
        fqtest::waitFor(admin->pb.send(
            QStringLiteral("/api/fennaquist/test/records/account_transactions"),
            pocketbase::SendOptions{"POST",
                                    Json{{"records", Json::array({Json{{"group", kGroup.toStdString()},
                                                                       {"amount_cents", 1000000},
                                                                       {"type", "topup_ec"}}})}},
                                    {}}));
    }

    void cleanupTestCase() { pb = nullptr; }

    void backupUnderPaymentsRestoresAConsistentShop() {
        // One sale before the backup starts, so before counts at least one purchase that the copy
        // must hold.
        QVERIFY(sell());
        const int before = purchaseCount(m_server.dataDir());
        const qint64 stockBefore = stockOf(*m_cashier);
        QTemporaryDir dest;

        // The backup runs as its own process beside the server while the till keeps selling.
        QProcess backup;
        backup.start(fqtest::TestBackend::binary(),
                     {QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()});
        QVERIFY(backup.waitForStarted());
        int sold = 0;
        // Sells at least once and keeps selling until the backup process has ended.
        // waitForFinished(0) polls the process without blocking, so its exit is noticed in this
        // loop without an event loop.
        while (backup.state() != QProcess::NotRunning || sold == 0) {
            QVERIFY(sell());
            ++sold;
            if (backup.state() != QProcess::NotRunning)
                backup.waitForFinished(0);
        }
        backup.waitForFinished(60000);
        QCOMPARE(backup.exitStatus(), QProcess::NormalExit);
        QVERIFY2(backup.exitCode() == 0, backup.readAllStandardError().constData());
        const QStringList backups = completeBackups(dest.path());
        QCOMPARE(backups.size(), 1);

        QTemporaryDir parent;
        // restore gets a path that does not exist yet, inside an empty parent, because restore
        // refuses a folder that is not empty.
        const QString restored = QDir(parent.path()).filePath(QStringLiteral("data"));
        const ToolResult restore =
            runTool({QStringLiteral("restore"), QDir(dest.path()).filePath(backups.first()),
                     QStringLiteral("--dir"), restored});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.output));

        // A snapshot of one moment: every sale before it whole, none half booked.
        const auto copy = dumpDatabase(QDir(restored).filePath(QStringLiteral("data.db")));
        const auto original = dumpDatabase(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
        const int inCopy = copy.value(QStringLiteral("purchases")).size();
        // The copy holds at least the purchases known before the backup and at most those plus
        // every sale made during it. With before 5 and sold 3, 5 to 8 rows pass.
        QVERIFY(inCopy >= before && inCopy <= before + sold);
        // Each copied row must equal a row of the live database in every column, so a purchase
        // that was half written in the copy would not match.
        for (const QString& row : copy.value(QStringLiteral("purchases")))
            QVERIFY(original.value(QStringLiteral("purchases")).contains(row));
        // Every purchase of the copy has its invoice file in the copy.
        RestoredServer server(restored);
        // An empty url means the restored folder did not start a server; the printed output is
        // shown instead.
        QVERIFY2(!server.url.isEmpty(), qPrintable(server.output));
        auto cashier = login(server.url, fqtest::kDemoCashier);
        const auto purchases =
            fqtest::waitFor(cashier->pb.collection(QStringLiteral("purchases")).getFullList());
        QCOMPARE(int(purchases.size()), inCopy);
        for (const auto& purchase : purchases) {
            // Purchases with an empty invoice field are skipped, because their invoice file was
            // not written when the snapshot was taken.
            if (purchase.getStringValue(QStringLiteral("invoice")).isEmpty())
                continue;
            const Json pdf = fqtest::waitFor(
                cashier->pb.send(QStringLiteral("/api/fennaquist/purchases/%1/invoice").arg(purchase.id())));
            // The invoice route's answer must be a JSON string whose text starts with %PDF, the
            // start of every PDF file.
            QVERIFY(pdf.is_string() && QString::fromStdString(pdf.get<std::string>()).startsWith("%PDF"));
        }
        // The stock of the copy matches the sales of the copy: no sale is in one table and not the other.
        QCOMPARE(stockBefore - stockOf(*m_cashier), qint64(sold));
        // In the copy, the stock fell once for each sale it holds beyond before. With inCopy 7 and
        // before 5 that is 2 pieces, since each sale is one piece.
        QCOMPARE(stockBefore - stockOf(*cashier), qint64(inCopy - before));
    }

    void quietBackupIsIdentical() {
        // Makes sure purchases is not empty in the copy.
        QVERIFY(sell());
        // Quiet: the invoices of this and the earlier sales are written, so nothing changes after the
        // backup (on a busy machine the server may still be writing them).
        QTRY_COMPARE_WITH_TIMEOUT(pendingInvoices(m_server.dataDir()), 0, 60000);
        QTemporaryDir dest;
        const ToolResult backup =
            runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()});
        QVERIFY2(backup.exitCode == 0, qPrintable(backup.output));
        QTemporaryDir parent;
        const QString restored = QDir(parent.path()).filePath(QStringLiteral("data"));
        // value(0) rather than first(), so a run that made no backup gives an empty name instead
        // of hitting an empty list.
        const ToolResult restore = runTool({QStringLiteral("restore"),
                                            QDir(dest.path()).filePath(completeBackups(dest.path()).value(0)),
                                            QStringLiteral("--dir"), restored});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.output));

        const auto copy = dumpDatabase(QDir(restored).filePath(QStringLiteral("data.db")));
        const auto original = dumpDatabase(QDir(m_server.dataDir()).filePath(QStringLiteral("data.db")));
        QVERIFY(!copy.value(QStringLiteral("purchases")).isEmpty());
        // Same tables in both copies, then every table row for row. Anything the live server wrote
        // after the backup would show up here as a difference.
        QCOMPARE(copy.keys(), original.keys());
        for (auto it = original.begin(); it != original.end(); ++it)
            QCOMPARE(copy.value(it.key()), it.value());
        const auto files = dumpFiles(restored);
        // The copy must hold secret.key and something under storage/. Otherwise two folders with
        // no files besides the database would pass the equality below.
        QVERIFY(files.contains(QStringLiteral("secret.key")));
        QVERIFY(std::any_of(files.keyBegin(), files.keyEnd(),
                            [](const QString& path) { return path.startsWith(QLatin1String("storage/")); }));
        QCOMPARE(files, dumpFiles(m_server.dataDir()));
        // The restored data folder must grant no read permission to group or others, so the masked
        // bits must be empty.
        QCOMPARE(QFileInfo(restored).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // The lock a closing holds while it is made (or leaves behind when its process died) stays out of a
    // backup: a restored folder must not start with a stale lock that refuses every closing.
    void backupLeavesTheClosingLockOut() {
        const QString lockPath = QDir(m_server.dataDir()).filePath(QStringLiteral("closing.lock"));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // Text of a lock as another process might leave it. The test only checks whether the file
        // exists, never what it contains.
        lock.write("4711\nfennaquist-backend\nanderer-rechner\n");
        lock.close();
        QTemporaryDir dest;
        const ToolResult backup =
            runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()});
        // Removed before any check, so a failing check does not leave the lock in the shared
        // server's folder for later slots.
        QFile::remove(lockPath);
        QVERIFY2(backup.exitCode == 0, qPrintable(backup.output));
        const QString folder = QDir(dest.path()).filePath(completeBackups(dest.path()).value(0));
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("closing.lock"))));
        QTemporaryDir parent;
        const QString restored = QDir(parent.path()).filePath(QStringLiteral("data"));
        const ToolResult restore =
            runTool({QStringLiteral("restore"), folder, QStringLiteral("--dir"), restored});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.output));
        QVERIFY(!QFile::exists(QDir(restored).filePath(QStringLiteral("closing.lock"))));
        // secret.key still arrives in the restored folder, so only the lock was left out, not all
        // of the files.
        QVERIFY(dumpFiles(restored).contains(QStringLiteral("secret.key")));
    }

    // Each row names the step after which the backup tool, with hooks on, dies as if killed. The
    // three rows come before the finished folder is given its final name.
    void interruptedBackupNeverLooksComplete_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("after the database") << "database";
        QTest::newRow("after the files") << "files";
        QTest::newRow("after the manifest, before the rename") << "manifest";
    }

    void interruptedBackupNeverLooksComplete() {
        QFETCH(QString, step);
        QTemporaryDir dest;
        // The fault variable takes effect only together with --test-hooks, as
        // backupFaultNeedsTheTestHooks checks.
        const ToolResult killed = runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"),
                                           m_server.dataDir(), QStringLiteral("--test-hooks")},
                                          {QStringLiteral("FENNAQUIST_BACKUP_FAULT=") + step});
        QVERIFY(killed.crashed); // killed as kill -9 would
        QVERIFY(completeBackups(dest.path()).isEmpty());
        const QStringList leftovers =
            QDir(dest.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        // Exactly one folder is left, hidden ones included, and it is named .….partial: the work
        // folder of the killed run.
        QCOMPARE(leftovers.size(), 1);
        QVERIFY(leftovers.first().startsWith(QLatin1Char('.')) &&
                leftovers.first().endsWith(QLatin1String(".partial")));

        QTemporaryDir parent;
        const QString target = QDir(parent.path()).filePath(QStringLiteral("data"));
        const ToolResult restore =
            runTool({QStringLiteral("restore"), QDir(dest.path()).filePath(leftovers.first()),
                     QStringLiteral("--dir"), target});
        QCOMPARE(restore.exitCode, 1);
        // For the manifest row, only the exit code and the missing target are checked. The other
        // rows must also print this message.
        if (step != QLatin1String("manifest"))
            QVERIFY2(restore.output.contains(QStringLiteral("keine vollständige Sicherung")),
                     qPrintable(restore.output));
        // A refused restore leaves no target folder behind.
        QVERIFY(!QFileInfo::exists(target));

        // The next backup beside the leftover is complete.
        const ToolResult again =
            runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()});
        // The leftover does not block a new backup in the same place, and it is still not counted
        // as complete.
        QVERIFY2(again.exitCode == 0, qPrintable(again.output));
        QCOMPARE(completeBackups(dest.path()).size(), 1);
    }

    // The fault variable alone, without --test-hooks, does nothing: the backup is whole.
    void backupFaultNeedsTheTestHooks() {
        QTemporaryDir dest;
        const ToolResult done =
            runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()},
                    {QStringLiteral("FENNAQUIST_BACKUP_FAULT=database")});
        QVERIFY(!done.crashed);
        QVERIFY2(done.exitCode == 0, qPrintable(done.output));
        QCOMPARE(completeBackups(dest.path()).size(), 1);
        // One folder in total, hidden ones included, so the run left no .partial folder either.
        QCOMPARE(QDir(dest.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }

    // The two kinds of damage share one message. A target that already holds a file gets a
    // different one.
    void restoreRefusesDamageAndOccupiedFolders_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("changed database") << "flip"
                                          << "beschädigt oder unvollständig";
        QTest::newRow("missing file") << "remove"
                                      << "beschädigt oder unvollständig";
        QTest::newRow("folder not empty") << "occupied"
                                          << "nicht leer";
    }

    void restoreRefusesDamageAndOccupiedFolders() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QTemporaryDir dest;
        QVERIFY(runTool({QStringLiteral("backup"), dest.path(), QStringLiteral("--dir"), m_server.dataDir()})
                    .exitCode == 0);
        const QString backup = QDir(dest.path()).filePath(completeBackups(dest.path()).value(0));
        QTemporaryDir target;
        QString targetDir = QDir(target.path()).filePath(QStringLiteral("data"));
        if (fault == QLatin1String("flip")) {
            QFile db(QDir(backup).filePath(QStringLiteral("data.db")));
            QVERIFY(db.open(QIODevice::ReadWrite));
            // Damages the middle of the backup's data.db without changing its size, so only a
            // check of the content can find it.
            db.seek(db.size() / 2);
            // peek reads without moving the position, so the write below lands on the same byte.
            // XOR with 0x5a always changes the byte.
            const char byte = db.peek(1).at(0);
            db.write(QByteArray(1, static_cast<char>(byte ^ 0x5a)));
        } else if (fault == QLatin1String("remove")) {
            QVERIFY(QFile::remove(QDir(backup).filePath(QStringLiteral("secret.key"))));
        } else {
            // Occupied case: the target is the temporary folder itself, which gets an empty
            // keep.txt that is closed when keep leaves scope.
            targetDir = target.path();
            QFile keep(QDir(targetDir).filePath(QStringLiteral("keep.txt")));
            QVERIFY(keep.open(QIODevice::WriteOnly));
        }
        const ToolResult restore =
            runTool({QStringLiteral("restore"), backup, QStringLiteral("--dir"), targetDir});
        QCOMPARE(restore.exitCode, 1);
        QVERIFY2(restore.output.contains(message), qPrintable(restore.output));
        // A refused restore into a new path creates nothing. Into an occupied folder, it leaves
        // keep.txt as the only file.
        if (fault != QLatin1String("occupied"))
            QVERIFY(!QFileInfo::exists(targetDir));
        else
            QCOMPARE(QDir(targetDir).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
    }

    void scheduleKeepsTheNewestBackups() {
        QTemporaryDir dest;
        // Its own server, backing up every second into dest and keeping 2. dest is declared first,
        // so it outlives the server that writes into it.
        fqtest::TestBackend server(fqtest::TestBackend::Options{
            true,
            {QStringLiteral("--backup-every"), QStringLiteral("1s"), QStringLiteral("--backup-dir"),
             dest.path(), QStringLiteral("--backup-keep"), QStringLiteral("2")},
            {}});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(completeBackups(dest.path()).size() >= 2, 60000);
        // The first two names, which this test takes to be the two oldest because the list is
        // sorted by name.
        const QStringList first = completeBackups(dest.path()).mid(0, 2);
        // A third backup arrives and the oldest goes.
        QTRY_VERIFY_WITH_TIMEOUT(!first.contains(completeBackups(dest.path()).constLast()), 60000);
        // After pruning, the count must settle back at 2, and the oldest of the first pair must be
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(completeBackups(dest.path()).size(), 2, 60000);
        QVERIFY(!completeBackups(dest.path()).contains(first.first()));
    }
};

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
