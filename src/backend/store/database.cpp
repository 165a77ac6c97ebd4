#include "database.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlRecord>
#include <utility>

namespace backend {

namespace {

QAtomicInt g_connectionCounter;

// Filters from requests compile to a bounded set of texts (identifiers and bind names come from the
// schema and the compiler), but an unusual mix must not grow the cache without end.
constexpr std::size_t kMaxCachedStatements = 512;

QString quoted(const QString& identifier) {
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

} // namespace

DbError::DbError(const QString& what, QString nativeText)
    : std::runtime_error(what.toStdString())
    , m_native(std::move(nativeText)) {}

bool DbError::isUniqueViolation() const {
    return m_native.contains(QLatin1String("UNIQUE constraint failed"));
}

QStringList DbError::uniqueColumns() const {
    const qsizetype at = m_native.indexOf(QLatin1String("UNIQUE constraint failed:"));
    if (at < 0)
        return {};
    QString rest = m_native.mid(at + 25);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[^A-Za-z0-9_., ]")));
    if (end >= 0)
        rest.truncate(end);
    QStringList out;
    for (const QString& part : rest.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.append(part.trimmed());
    return out;
}

Database::Database(const QString& path, Access access)
    : m_connection(QStringLiteral("fq_db_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw DbError(QStringLiteral("cannot open database %1: %2").arg(path, db.lastError().text()),
                      db.lastError().text());
    if (access == Access::ReadOnly) {
        exec(QStringLiteral("PRAGMA query_only=ON"));
    } else {
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
    }
    exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
}

Rows::Rows(QSqlQuery* cached, bool* busy)
    : m_query(cached)
    , m_busy(busy) {
    *m_busy = true;
}

Rows::Rows(std::unique_ptr<QSqlQuery> own)
    : m_own(std::move(own))
    , m_query(m_own.get())
    , m_busy(nullptr) {}

Rows::Rows(Rows&& other) noexcept
    : m_own(std::move(other.m_own))
    , m_query(std::exchange(other.m_query, nullptr))
    , m_busy(std::exchange(other.m_busy, nullptr)) {}

Rows::~Rows() {
    if (!m_query)
        return;
    m_query->finish();
    if (m_busy)
        *m_busy = false;
}

Database::~Database() {
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

Rows Database::exec(const QString& sql, const QVariantMap& binds) const {
    if (m_observer)
        m_observer(sql, binds);
    auto prepared = [&] {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection, false));
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            throw DbError(QStringLiteral("prepare failed: %1").arg(query->lastError().text()),
                          query->lastError().databaseText());
        return query;
    };
    const auto rowsFor = [&]() -> Rows {
        const auto it = m_statements.find(sql);
        if (it != m_statements.end()) {
            if (it->second->busy)
                return Rows(prepared());
            return Rows(it->second->query.get(), &it->second->busy);
        }
        if (m_statements.size() >= kMaxCachedStatements)
            std::erase_if(m_statements, [](const auto& entry) { return !entry.second->busy; });
        auto slot = std::make_unique<CachedStatement>();
        slot->query = prepared();
        CachedStatement& stored = *m_statements.emplace(sql, std::move(slot)).first->second;
        return Rows(stored.query.get(), &stored.busy);
    };
    Rows rows = rowsFor();
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        rows.m_query->bindValue(it.key(), it.value());
    if (!rows.m_query->exec())
        throw DbError(QStringLiteral("statement failed: %1").arg(rows.m_query->lastError().text()),
                      rows.m_query->lastError().databaseText());
    return rows;
}

void Database::begin() {
    exec(QStringLiteral("BEGIN IMMEDIATE"));
}
void Database::beginRead() {
    exec(QStringLiteral("BEGIN DEFERRED"));
}

void Database::commit() {
    exec(QStringLiteral("COMMIT"));
}

void Database::rollback() {
    try {
        exec(QStringLiteral("ROLLBACK"));
    } catch (const DbError&) {
        // Nothing was open (SQLite already rolled back after an error).
    }
}

QString Database::columnDefinition(const FieldDef& field) {
    switch (field.type) {
    case FieldType::Number:
        return quoted(field.name) + QStringLiteral(" NUMERIC NOT NULL DEFAULT 0");
    case FieldType::Bool:
        return quoted(field.name) + QStringLiteral(" INTEGER NOT NULL DEFAULT 0");
    case FieldType::Json:
        return quoted(field.name) + QStringLiteral(" TEXT DEFAULT NULL");
    default:
        return quoted(field.name) + QStringLiteral(" TEXT NOT NULL DEFAULT ''");
    }
}

void Database::reconcile(const CollectionDef& collection) {
    const QString table = quoted(collection.table());
    QStringList columns{QStringLiteral("\"id\" TEXT PRIMARY KEY NOT NULL"),
                        QStringLiteral("\"created\" TEXT NOT NULL DEFAULT ''"),
                        QStringLiteral("\"updated\" TEXT NOT NULL DEFAULT ''")};
    for (const FieldDef& f : collection.fields)
        columns.append(columnDefinition(f));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(QStringLiteral(", "))));

    QSet<QString> existing;
    Rows info = exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.next())
        existing.insert(info.value(1).toString());
    for (const FieldDef& f : collection.fields) {
        if (!existing.contains(f.name))
            exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, columnDefinition(f)));
    }

    exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"created\")")
             .arg(quoted(QStringLiteral("idx_%1_created").arg(collection.name)), table));
    for (const FieldDef& f : collection.fields) {
        const QString index = quoted(QStringLiteral("idx_%1_%2").arg(collection.name, f.name));
        const auto plainIndex = [&](const QString& name) {
            exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(name, table, quoted(f.name)));
        };
        if (f.unique) {
            // Unique among non-empty values needs a partial index, which SQLite uses only where the
            // query itself excludes the empty value; "ean = ?" does not, so lookups get an index of
            // their own.
            const QString empty = f.type == FieldType::Number ? QStringLiteral("0") : QStringLiteral("''");
            exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3) WHERE %3 != %4")
                     .arg(index, table, quoted(f.name), empty));
            plainIndex(quoted(QStringLiteral("idx_%1_%2_lookup").arg(collection.name, f.name)));
        } else if (f.type == FieldType::Relation || f.indexed) {
            plainIndex(index);
        }
        if (f.searchable)
            reconcileSearchIndex(collection, f);
    }
    for (const QStringList& together : collection.uniqueTogether) {
        QStringList cols;
        for (const QString& c : together)
            cols.append(quoted(c));
        exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                 .arg(quoted(
                          QStringLiteral("idx_%1_%2").arg(collection.name, together.join(QLatin1Char('_')))),
                      table, cols.join(QStringLiteral(", "))));
    }
}

void Database::reconcileSearchIndex(const CollectionDef& collection, const FieldDef& field) {
    // Rows are keyed by record id rather than by rowid: the rowids of a table without an INTEGER
    // PRIMARY KEY may change when the file is vacuumed. Renames and deletions find their row by a
    // scan of the index's own table, which is rare next to the lookups it serves.
    const QString search = collection.searchTable(field);
    const bool fresh = !exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :n"),
                             {{QStringLiteral(":n"), search}})
                            .next();
    const QString table = quoted(collection.table());
    const QString column = quoted(field.name);
    const QString index = quoted(search);
    exec(QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS %1 USING fts5(id UNINDEXED, value, "
                        "tokenize = 'trigram')")
             .arg(index));
    exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN INSERT INTO %3 (id, "
                        "value) VALUES (new.\"id\", new.%4); END")
             .arg(quoted(search + QStringLiteral("_insert")), table, index, column));
    exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %4 ON %2 WHEN old.%4 IS NOT new.%4 "
                        "BEGIN DELETE FROM %3 WHERE id = old.\"id\"; INSERT INTO %3 (id, value) VALUES "
                        "(new.\"id\", new.%4); END")
             .arg(quoted(search + QStringLiteral("_update")), table, index, column));
    exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 BEGIN DELETE FROM %3 WHERE id = "
                        "old.\"id\"; END")
             .arg(quoted(search + QStringLiteral("_delete")), table, index));
    if (fresh)
        exec(
            QStringLiteral("INSERT INTO %1 (id, value) SELECT \"id\", %2 FROM %3").arg(index, column, table));
}

qint64 Database::nextCounter(const QString& name) {
    exec(QStringLiteral("INSERT INTO _counters (name, value) VALUES (:n, 1) ON CONFLICT (name) DO UPDATE SET "
                        "value = value + 1"),
         {{QStringLiteral(":n"), name}});
    Rows q =
        exec(QStringLiteral("SELECT value FROM _counters WHERE name = :n"), {{QStringLiteral(":n"), name}});
    return q.next() ? q.value(0).toLongLong() : 0;
}

void Database::migrate(const Schema& schema, const std::vector<Migration>& migrations) {
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY NOT NULL, "
                        "description TEXT NOT NULL, applied TEXT NOT NULL)"));
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS _counters (name TEXT PRIMARY KEY NOT NULL, value INTEGER "
                        "NOT NULL)"));
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS _invoice_jobs (purchase TEXT PRIMARY KEY NOT NULL, file TEXT "
        "NOT NULL, title TEXT NOT NULL, html TEXT NOT NULL, document TEXT NOT NULL DEFAULT '')"));
    {
        // Jobs stored by servers before the invoice's data was kept have only its HTML.
        bool hasDocument = false;
        Rows info = exec(QStringLiteral("PRAGMA table_info(_invoice_jobs)"));
        while (info.next())
            hasDocument = hasDocument || info.value(1).toString() == QLatin1String("document");
        if (!hasDocument)
            exec(QStringLiteral("ALTER TABLE _invoice_jobs ADD COLUMN document TEXT NOT NULL DEFAULT ''"));
    }
    int known = 0;
    for (const Migration& m : migrations)
        known = qMax(known, m.version);
    const int current = schemaVersion();
    if (current > known && !migrations.empty())
        throw DbError(
            QStringLiteral("the data folder was written by a newer server (schema version %1)").arg(current),
            QString());

    begin();
    try {
        for (const CollectionDef& c : schema.collections())
            reconcile(c);
        commit();
    } catch (...) {
        rollback();
        throw;
    }

    for (const Migration& m : migrations) {
        if (m.version <= current)
            continue;
        begin();
        try {
            m.apply(*this);
            exec(QStringLiteral("INSERT INTO _migrations (version, description, applied) VALUES (:v, :d, "
                                "strftime('%Y-%m-%d %H:%M:%fZ', 'now'))"),
                 {{QStringLiteral(":v"), m.version}, {QStringLiteral(":d"), m.description}});
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }
}

int Database::schemaVersion() const {
    Rows q = exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM _migrations"));
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace backend
