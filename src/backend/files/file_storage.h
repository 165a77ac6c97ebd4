#pragma once

#include "../store/schema.h"

#include <QByteArray>
#include <QString>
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
    std::optional<QByteArray> read(const CollectionDef& collection, const QString& recordId,
                                   const QString& name) const;
    bool remove(const CollectionDef& collection, const QString& recordId, const QString& name);

    static bool isValidName(const QString& name);
    // "Rechnung 2026/07.pdf" → "rechnung_2026_07_<random>.pdf"
    static QString makeName(const QString& originalName);

private:
    // Empty when any part is invalid or the result would leave the storage folder.
    QString pathFor(const CollectionDef& collection, const QString& recordId, const QString& name) const;

    QString m_root;
};

} // namespace backend
