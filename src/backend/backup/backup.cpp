#include "backup.h"
#include "../bookings/daily_closing.h"
#include "../common/clock.h"
#include "../common/test_knobs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace backend {

namespace {

constexpr char kDatabaseName[] = "data.db";
constexpr char kFolderPrefix[] = "fennaquist-backup-";
constexpr char kPartialSuffix[] = ".partial";

const QStringList& databaseFiles() {
    static const QStringList names{QStringLiteral("data.db"), QStringLiteral("data.db-wal"),
                                   QStringLiteral("data.db-shm"), QStringLiteral("data.db-journal")};
    return names;
}

// Test hook: FENNAQUIST_BACKUP_FAULT=<step> kills the process as kill -9 would once that step is done;
// only in a process started with --test-hooks.
void faultPoint(const char* step) {
    if (TestKnobs::text("FENNAQUIST_BACKUP_FAULT") == QLatin1String(step))
        ::raise(SIGKILL);
}

void syncPath(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

QByteArray sha256Of(const QString& path, qint64* size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BackupError(QStringLiteral("Die Datei %1 kann nicht gelesen werden.").arg(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    *size = file.size();
    return hash.result().toHex();
}

// One SQLite connection of its own, usable on any thread; closed and removed when it goes.
class Connection final {
public:
    explicit Connection(const QString& path) {
        m_name = QStringLiteral("backup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
        if (!db.open())
            throw BackupError(QStringLiteral("Die Datenbank %1 kann nicht geöffnet werden: %2")
                                  .arg(path, db.lastError().text()));
    }
    ~Connection() {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Q_DISABLE_COPY_MOVE(Connection)

    QSqlQuery run(const QString& sql, const QVariant& bound = {}) const {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        if (bound.isValid())
            query.addBindValue(bound);
        if (!query.exec())
            throw BackupError(QStringLiteral("SQLite: %1").arg(query.lastError().text()));
        return query;
    }

private:
    QString m_name;
};

void checkIntegrity(const QString& path) {
    const Connection db(path);
    QSqlQuery result = db.run(QStringLiteral("PRAGMA integrity_check"));
    const QString verdict = result.next() ? result.value(0).toString() : QString();
    if (verdict != QLatin1String("ok"))
        throw BackupError(QStringLiteral("Die Datenbank %1 ist beschädigt: %2").arg(path, verdict));
}

QString makePrivateDir(const QString& path) {
    if (!QDir().mkpath(path))
        throw BackupError(QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void copyFile(const QString& from, const QString& to) {
    makePrivateDir(QFileInfo(to).absolutePath());
    if (!QFile::copy(from, to))
        throw BackupError(QStringLiteral("Die Datei %1 kann nicht kopiert werden.").arg(from));
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    syncPath(to);
}

// Relative paths of the regular files under root, symlinks not followed.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext())
        files.append(base.relativeFilePath(it.next()));
    files.sort();
    return files;
}

QString uniqueName(const QDir& dest, const QDateTime& now) {
    const QString stamp = now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString name = QString::fromLatin1(kFolderPrefix) + stamp;
    for (int n = 2;
         dest.exists(name) || dest.exists(QLatin1Char('.') + name + QString::fromLatin1(kPartialSuffix)); ++n)
        name = QString::fromLatin1(kFolderPrefix) + stamp + QLatin1Char('-') + QString::number(n);
    return name;
}

QJsonObject readManifest(const QString& backupDir) {
    QFile file(QDir(backupDir).filePath(QString::fromLatin1(kBackupManifest)));
    if (!file.open(QIODevice::ReadOnly))
        throw BackupError(QStringLiteral("%1 ist keine vollständige Sicherung: %2 fehlt.")
                              .arg(backupDir, QString::fromLatin1(kBackupManifest)));
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject() || doc.object().value(QStringLiteral("format")).toInt() != 1 ||
        !doc.object().value(QStringLiteral("files")).isArray())
        throw BackupError(QStringLiteral("Die Sicherung %1 ist unlesbar: %2 ist beschädigt.")
                              .arg(backupDir, QString::fromLatin1(kBackupManifest)));
    return doc.object();
}

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

void removeTree(const QString& path) {
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir(path).removeRecursively();
}

} // namespace

QString writeBackup(const QString& dataDir, const QString& destDir, const QDateTime& now) {
    const QDir data(dataDir);
    const QString database = data.filePath(QString::fromLatin1(kDatabaseName));
    if (!QFileInfo::exists(database))
        throw BackupError(
            QStringLiteral("Im Ordner %1 liegt kein Datenbestand (data.db fehlt).").arg(dataDir));
    QDir dest(makePrivateDir(destDir));
    const QString name = uniqueName(dest, now);
    const QString partial = dest.filePath(QLatin1Char('.') + name + QString::fromLatin1(kPartialSuffix));
    makePrivateDir(partial);
    const QDir staging(partial);

    try {
        const QString copy = staging.filePath(QString::fromLatin1(kDatabaseName));
        {
            const Connection source(database);
            source.run(QStringLiteral("VACUUM INTO ?"), copy);
        }
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        checkIntegrity(copy);
        syncPath(copy);
        faultPoint("database");

        // Everything else of the data folder: stored files, the token secret, the certificate. Not the
        // lock of a closing being made: a restored folder would start with a stale lock.
        const QStringList files = filesUnder(dataDir);
        for (const QString& relative : files) {
            if (databaseFiles().contains(relative) || relative == QLatin1String(daily_closing::kLockFile))
                continue;
            copyFile(data.filePath(relative), staging.filePath(relative));
        }
        faultPoint("files");

        QJsonArray listed;
        const QStringList written = filesUnder(partial);
        for (const QString& relative : written) {
            qint64 size = 0;
            const QByteArray digest = sha256Of(staging.filePath(relative), &size);
            listed.append(QJsonObject{{QStringLiteral("path"), relative},
                                      {QStringLiteral("size"), size},
                                      {QStringLiteral("sha256"), QString::fromLatin1(digest)}});
        }
        const QJsonObject manifest{{QStringLiteral("format"), 1},
                                   {QStringLiteral("created"), now.toUTC().toString(Qt::ISODateWithMs)},
                                   {QStringLiteral("files"), listed}};
        QSaveFile out(staging.filePath(QString::fromLatin1(kBackupManifest)));
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(manifest).toJson()) < 0 ||
            !out.commit())
            throw BackupError(QStringLiteral("Das Verzeichnis der Sicherung kann nicht geschrieben werden."));
        syncPath(partial);
        faultPoint("manifest");

        if (!dest.rename(QLatin1Char('.') + name + QString::fromLatin1(kPartialSuffix), name))
            throw BackupError(QStringLiteral("Die Sicherung kann nicht nach %1 umbenannt werden.").arg(name));
        syncPath(dest.absolutePath());
    } catch (...) {
        removeTree(partial);
        throw;
    }
    return dest.filePath(name);
}

void restoreBackup(const QString& backupDir, const QString& dataDir) {
    // A backup that was never renamed to its final name may have been cut short: never restored.
    if (QFileInfo(backupDir).fileName().endsWith(QLatin1String(kPartialSuffix)))
        throw BackupError(
            QStringLiteral("%1 ist keine vollständige Sicherung: sie wurde nicht zu Ende geschrieben.")
                .arg(backupDir));
    const QJsonObject manifest = readManifest(backupDir);
    const QDir source(backupDir);
    QStringList paths;
    bool hasDatabase = false;
    const QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
    for (const QJsonValue& entry : files) {
        const QJsonObject file = entry.toObject();
        const QString path = file.value(QStringLiteral("path")).toString();
        if (!isSafeRelativePath(path) || path == QLatin1String(kBackupManifest))
            throw BackupError(
                QStringLiteral("Die Sicherung %1 nennt einen ungültigen Pfad: %2").arg(backupDir, path));
        qint64 size = -1;
        const QString actual = QFileInfo(source.filePath(path)).isFile()
                                   ? QString::fromLatin1(sha256Of(source.filePath(path), &size))
                                   : QString();
        if (actual.isEmpty() || size != file.value(QStringLiteral("size")).toInteger(-2) ||
            actual != file.value(QStringLiteral("sha256")).toString())
            throw BackupError(QStringLiteral("Die Sicherung %1 ist beschädigt oder unvollständig: %2")
                                  .arg(backupDir, path));
        hasDatabase = hasDatabase || path == QLatin1String(kDatabaseName);
        paths.append(path);
    }
    if (!hasDatabase)
        throw BackupError(QStringLiteral("Die Sicherung %1 enthält keine Datenbank.").arg(backupDir));

    const QFileInfo target(dataDir);
    if (target.exists() &&
        (!target.isDir() ||
         !QDir(dataDir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)))
        throw BackupError(
            QStringLiteral("Der Datenordner %1 ist nicht leer: zurückgespielt wird nur in einen "
                           "leeren oder neuen Ordner.")
                .arg(dataDir));

    const QString absolute = target.absoluteFilePath();
    const QString staging = absolute + QStringLiteral(".restore") + QString::fromLatin1(kPartialSuffix);
    removeTree(staging);
    makePrivateDir(staging);
    try {
        for (const QString& path : paths)
            copyFile(source.filePath(path), QDir(staging).filePath(path));
        checkIntegrity(QDir(staging).filePath(QString::fromLatin1(kDatabaseName)));
        if (target.exists() && !QDir().rmdir(absolute))
            throw BackupError(QStringLiteral("Der Ordner %1 kann nicht ersetzt werden.").arg(dataDir));
        if (!QDir().rename(staging, absolute))
            throw BackupError(QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(dataDir));
        syncPath(QFileInfo(absolute).absolutePath());
    } catch (...) {
        removeTree(staging);
        throw;
    }
}

QStringList pruneBackups(const QString& destDir, int keep) {
    static const QRegularExpression complete(QStringLiteral("^fennaquist-backup-\\d{8}T\\d{6}Z(-\\d+)?$"));
    static const QRegularExpression partial(QStringLiteral("^\\.fennaquist-backup-.*\\.partial$"));
    const QDir dest(destDir);
    QStringList backups;
    QStringList removed;
    const QStringList entries = dest.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    const QDateTime dayAgo = Clock::nowUtc().addDays(-1);
    for (const QString& entry : entries) {
        if (complete.match(entry).hasMatch() &&
            QFileInfo::exists(dest.filePath(entry) + QLatin1Char('/') + QString::fromLatin1(kBackupManifest)))
            backups.append(entry);
        else if (partial.match(entry).hasMatch() && QFileInfo(dest.filePath(entry)).lastModified() < dayAgo) {
            removeTree(dest.filePath(entry));
            removed.append(dest.filePath(entry));
        }
    }
    // The names sort by time; "-2" suffixes of the same second sort after the first.
    const auto order = [](const QString& name) {
        const qsizetype stampEnd = qsizetype(sizeof kFolderPrefix) - 1 + 16;
        return std::pair(name.left(stampEnd), name.size() > stampEnd ? name.mid(stampEnd + 1).toInt() : 1);
    };
    std::sort(backups.begin(), backups.end(),
              [&order](const QString& a, const QString& b) { return order(a) < order(b); });
    while (keep > 0 && backups.size() > keep) {
        const QString oldest = dest.filePath(backups.takeFirst());
        removeTree(oldest);
        removed.append(oldest);
    }
    return removed;
}

} // namespace backend
