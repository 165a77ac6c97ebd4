#pragma once

#include "schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <stdexcept>
#include <vector>

namespace backend {

// A failed statement. Unique-constraint failures name the table and column.
class DbError : public std::runtime_error {
public:
    DbError(const QString& what, QString nativeText);
    const QString& nativeText() const { return m_native; }
    bool isUniqueViolation() const;
    // "products.ean" style names from "UNIQUE constraint failed: products.ean, ..."
    QStringList uniqueColumns() const;

private:
    QString m_native;
};

// One data migration: runs once, in its own transaction, when the stored version is lower.
struct Migration {
    int version;
    QString description;
    std::function<void(class Database&)> apply;
};

// The SQLite database of the data folder: WAL, synchronous=FULL, a busy timeout for the command-line
// tools that share it with a running server. Tables follow the schema: missing tables, columns and
// indexes are added at start; data migrations are versioned in _migrations.
class Database final {
public:
    explicit Database(const QString& path);
    ~Database();
    Q_DISABLE_COPY_MOVE(Database)

    // Every value is bound; sql comes from code, never from a request.
    QSqlQuery exec(const QString& sql, const QVariantMap& binds = {}) const;

    void migrate(const Schema& schema, const std::vector<Migration>& migrations = {});
    int schemaVersion() const;

    void begin();
    void commit();
    void rollback();

    static QString columnDefinition(const FieldDef& field);

private:
    void reconcile(const CollectionDef& collection);

    QString m_connection;
};

} // namespace backend
