#pragma once

#include "../store/schema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace backend {

// Stored files under <data>/storage/<collectionId>/<recordId>/<name>. Names are generated here
// ("<base>_<10 chars>.<ext>") and checked against a strict pattern before any path is built; a path
// that resolves outside the storage folder (e.g. through a symlink) is never opened.
class FileStorage final {
public:
    explicit FileStorage(QString rootDir);

    // Writes the file atomically and returns its stored name. Throws std::runtime_error on failure.
    QString save(const CollectionDef& collection, const QString& recordId, const QString& originalName,
                 const QByteArray& bytes);
    // Writes the file under a name made by makeName() earlier (a record may name it before it exists).
    void saveAs(const CollectionDef& collection, const QString& recordId, const QString& name,
                const QByteArray& bytes);
    std::optional<QByteArray> read(const CollectionDef& collection, const QString& recordId,
                                   const QString& name) const;
    bool remove(const CollectionDef& collection, const QString& recordId, const QString& name);

    // The names the record's file fields hold, or nothing when there is no such record.
    using NamedFiles = std::function<std::optional<QStringList>(const QString& recordId)>;
    // Removes every stored file of the collection that its record does not name: what a write cut
    // off before its commit (a kill, a power loss) left behind. A file is written before the record
    // that names it is committed, so such a file may carry data (an invoice number) that is given
    // out again later. Run it while nothing else writes. Returns how many files went.
    int removeUnnamed(const CollectionDef& collection, const NamedFiles& namedFiles);

    static bool isValidName(const QString& name);
    // "Rechnung 2026/07.pdf" → "rechnung_2026_07_<random>.pdf"
    static QString makeName(const QString& originalName);

private:
    // Empty when any part is invalid or the result would leave the storage folder.
    QString pathFor(const CollectionDef& collection, const QString& recordId, const QString& name) const;

    QString m_root;
};

} // namespace backend
