#pragma once

#include "schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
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

// The rows of one executed statement. While it lives, the statement is its own; when it goes, the
// statement is reset (so no read stays open) and goes back to its connection's cache.
class Rows final {
public:
    Rows(Rows&& other) noexcept;
    Rows& operator=(Rows&&) = delete;
    Q_DISABLE_COPY(Rows)
    ~Rows();

    bool next() { return m_query->next(); }
    QVariant value(int column) const { return m_query->value(column); }

private:
    friend class Database;
    Rows(QSqlQuery* cached, bool* busy);
    explicit Rows(std::unique_ptr<QSqlQuery> own);

    std::unique_ptr<QSqlQuery> m_own; // a statement prepared for this call alone
    QSqlQuery* m_query;
    bool* m_busy; // the cache slot's flag while the statement is a cached one
};

// The SQLite database of the data folder: WAL, synchronous=FULL, a busy timeout for the command-line
// tools that share it with a running server. Tables follow the schema: missing tables, columns and
// indexes are added at start; data migrations are versioned in _migrations.
class Database final {
public:
    // A reader connection (ReadOnly) changes nothing: it serves reads beside the one writer, each of
    // its transactions one consistent snapshot of the last commit before it began.
    enum class Access { ReadWrite, ReadOnly };

    explicit Database(const QString& path, Access access = Access::ReadWrite);
    ~Database();
    Q_DISABLE_COPY_MOVE(Database)

    // Every value is bound; sql comes from code or the filter compiler, never from a request. Each
    // statement is compiled once per connection and kept; a statement still being read when the same
    // text runs again gets a second, uncached copy.
    Rows exec(const QString& sql, const QVariantMap& binds = {}) const;

    // Sees every statement with its values before it runs (tests read the query plans with it).
    using Observer = std::function<void(const QString& sql, const QVariantMap& binds)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    void migrate(const Schema& schema, const std::vector<Migration>& migrations = {});
    int schemaVersion() const;

    void begin();
    // A read transaction: every statement until commit() sees the same snapshot.
    void beginRead();
    void commit();
    void rollback();

    // Counters kept in a row of their own (a device's transaction numbers): the next value, 1 for a
    // counter not yet used. Call it inside a write transaction, so no value is handed out twice.
    qint64 nextCounter(const QString& name);

    static QString columnDefinition(const FieldDef& field);

private:
    void reconcile(const CollectionDef& collection);
    void reconcileSearchIndex(const CollectionDef& collection, const FieldDef& field);

    struct CachedStatement {
        std::unique_ptr<QSqlQuery> query;
        bool busy = false;
    };

    QString m_connection;
    Observer m_observer;
    mutable std::unordered_map<QString, std::unique_ptr<CachedStatement>> m_statements;
};

} // namespace backend
