#include "database.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlRecord>

namespace backend {

namespace {

QAtomicInt g_connectionCounter;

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

Database::Database(const QString& path)
    : m_connection(QStringLiteral("fq_db_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw DbError(QStringLiteral("cannot open database %1: %2").arg(path, db.lastError().text()),
                      db.lastError().text());
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral("PRAGMA synchronous=FULL"));
    exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
}

Database::~Database() {
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlQuery Database::exec(const QString& sql, const QVariantMap& binds) const {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw DbError(QStringLiteral("prepare failed: %1").arg(query.lastError().text()),
                      query.lastError().databaseText());
    for (auto it = binds.cbegin(); it != binds.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec())
        throw DbError(QStringLiteral("statement failed: %1").arg(query.lastError().text()),
                      query.lastError().databaseText());
    return query;
}

void Database::begin() {
    exec(QStringLiteral("BEGIN IMMEDIATE"));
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
    QSqlQuery info = exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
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
        if (f.unique) {
            const QString empty = f.type == FieldType::Number ? QStringLiteral("0") : QStringLiteral("''");
            exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3) WHERE %3 != %4")
                     .arg(index, table, quoted(f.name), empty));
        } else if (f.type == FieldType::Relation) {
            exec(
                QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(index, table, quoted(f.name)));
        }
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

void Database::migrate(const Schema& schema, const std::vector<Migration>& migrations) {
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY NOT NULL, "
                        "description TEXT NOT NULL, applied TEXT NOT NULL)"));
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
    QSqlQuery q = exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM _migrations"));
    return q.next() ? q.value(0).toInt() : 0;
}

} // namespace backend
