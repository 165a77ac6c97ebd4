#include "file_storage.h"

#include "../store/record.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <stdexcept>

namespace backend {

FileStorage::FileStorage(QString rootDir)
    : m_root(std::move(rootDir)) {
    QDir().mkpath(m_root);
}

bool FileStorage::isValidName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,199}$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

QString FileStorage::makeName(const QString& originalName) {
    const QFileInfo info(originalName);
    QString base = info.completeBaseName().toLower();
    QString ext = info.suffix().toLower();
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
    ext.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
    base = base.left(100);
    while (base.startsWith(QLatin1Char('_')))
        base.remove(0, 1);
    if (base.isEmpty())
        base = QStringLiteral("file");
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 10; ++i)
        suffix.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(36)]));
    QString name = base + QLatin1Char('_') + suffix;
    if (!ext.isEmpty())
        name += QLatin1Char('.') + ext.left(10);
    return name;
}

QString FileStorage::pathFor(const CollectionDef& collection, const QString& recordId,
                             const QString& name) const {
    if (!isValidRecordId(recordId) || !isValidName(name))
        return QString();
    const QString path =
        QDir(m_root).filePath(collection.id + QLatin1Char('/') + recordId + QLatin1Char('/') + name);
    const QString root = QFileInfo(m_root).canonicalFilePath();
    if (root.isEmpty())
        return QString();
    const QFileInfo info(path);
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!dir.isEmpty() && !dir.startsWith(root + QLatin1Char('/')))
        return QString();
    if (info.exists() && !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
        return QString();
    return path;
}

QString FileStorage::save(const CollectionDef& collection, const QString& recordId,
                          const QString& originalName, const QByteArray& bytes) {
    const QString name = makeName(originalName);
    saveAs(collection, recordId, name, bytes);
    return name;
}

void FileStorage::saveAs(const CollectionDef& collection, const QString& recordId, const QString& name,
                         const QByteArray& bytes) {
    if (!isValidRecordId(recordId))
        throw std::runtime_error("invalid record id for a stored file");
    QDir().mkpath(QDir(m_root).filePath(collection.id + QLatin1Char('/') + recordId));
    const QString path = pathFor(collection, recordId, name);
    if (path.isEmpty())
        throw std::runtime_error("invalid path for a stored file");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write a stored file");
}

std::optional<QByteArray> FileStorage::read(const CollectionDef& collection, const QString& recordId,
                                            const QString& name) const {
    const QString path = pathFor(collection, recordId, name);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool FileStorage::remove(const CollectionDef& collection, const QString& recordId, const QString& name) {
    const QString path = pathFor(collection, recordId, name);
    return !path.isEmpty() && QFile::remove(path);
}

int FileStorage::removeUnnamed(const CollectionDef& collection, const NamedFiles& namedFiles) {
    QDir dir(QDir(m_root).filePath(collection.id));
    if (!dir.exists())
        return 0;
    int removed = 0;
    for (const QString& recordId : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!isValidRecordId(recordId))
            continue;
        const std::optional<QStringList> keep = namedFiles(recordId);
        QDir recordDir(dir.filePath(recordId));
        for (const QString& name : recordDir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (keep && keep->contains(name))
                continue;
            if (recordDir.remove(name))
                ++removed;
        }
        if (!keep)
            dir.rmdir(recordId);
    }
    return removed;
}

} // namespace backend
