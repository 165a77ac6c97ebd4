#pragma once

#include "database.h"
#include "record.h"

#include <QList>
#include <QObject>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <vector>

namespace backend {

enum class RecordAction { Create, Update, Delete };
QString actionText(RecordAction action);

struct RecordEvent {
    RecordAction action = RecordAction::Create;
    Record record; // for a delete: the record as it was
};

// Typed records on top of the database. Every write is validated against the collection's schema,
// runs inside a write transaction, and is announced by recordChanged() only after that transaction
// has committed, whichever route made it; a rolled-back write announces nothing.
class RecordStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordStore)

public:
    struct WriteOptions {
        bool rejectUnknownFields = true; // unknown keys are an error rather than ignored
        bool checkRelations = true;      // relation ids must exist (off while loading related sets)
    };

    RecordStore(Database& db, const Schema& schema, QObject* parent = nullptr);

    const Schema& schema() const { return m_schema; }
    Database& database() const { return m_db; }
    const CollectionDef& collection(const QString& name) const { return m_schema.get(name); }

    // Typed finders: conditions are "field equals value" on "id", "created", "updated" or a field of
    // the collection's schema, all of which must hold; values are bound. A field the schema does not
    // know is a programming error (std::invalid_argument), never a query.
    using FieldMatch = QList<std::pair<QString, QVariant>>;
    struct FindOptions {
        QStringList orderBy; // field names; a leading "-" sorts descending; ties keep insertion order
        int limit = 0;       // 0: every match
    };

    std::optional<Record> findById(const CollectionDef& collection, const QString& id) const;
    // The first match in insertion order.
    std::optional<Record> findFirstBy(const CollectionDef& collection, const QString& field,
                                      const QVariant& value) const;
    std::optional<Record> findFirstBy(const CollectionDef& collection, const FieldMatch& match) const;
    // An empty match finds every record.
    QList<Record> findAllBy(const CollectionDef& collection, const FieldMatch& match,
                            const FindOptions& options) const;
    QList<Record> findAllBy(const CollectionDef& collection, const FieldMatch& match) const {
        return findAllBy(collection, match, {});
    }
    // Records that satisfy at least one of the alternatives.
    QList<Record> findAnyBy(const CollectionDef& collection, const QList<FieldMatch>& alternatives,
                            const FindOptions& options) const;
    // The user whose e-mail address equals the given one, ignoring case and surrounding blanks.
    std::optional<Record> findUserByEmail(const QString& email) const;
    // Whether the stored record satisfies a condition compiled from a filter (with its binds).
    bool matches(const Record& record, const QString& compiledCondition, const QVariantMap& binds) const;

    std::optional<Record> findFirst(const CollectionDef& collection, const QString& whereSql,
                                    const QVariantMap& binds = {}) const;
    // SELECT <columns> FROM <table> t0 <tail>; the tail's SQL comes from code or a compiler, its values
    // are bound.
    QList<Record> select(const CollectionDef& collection, const QString& tail,
                         const QVariantMap& binds = {}) const;
    qint64 count(const CollectionDef& collection, const QString& tail, const QVariantMap& binds = {}) const;
    static QString columnsSql(const CollectionDef& collection, const QString& alias);

    // data: field values by name, plus optionally "id" (15 chars [a-z0-9]), "created", "updated".
    Record create(const CollectionDef& collection, const Json& data, WriteOptions options);
    Record create(const CollectionDef& collection, const Json& data) { return create(collection, data, {}); }
    Record update(const CollectionDef& collection, const QString& id, const Json& changes,
                  WriteOptions options);
    Record update(const CollectionDef& collection, const QString& id, const Json& changes) {
        return update(collection, id, changes, {});
    }
    // Refused while another record refers to this one.
    void remove(const CollectionDef& collection, const QString& id);

    // Throws the validation error of a relation that points nowhere.
    void checkRelations(const Record& record, bool creating) const;

    bool inTransaction() const { return m_depth > 0; }

Q_SIGNALS:
    void recordChanged(const backend::RecordEvent& event);

private:
    friend class WriteTransaction;
    void beginWrite();
    void commitWrite();
    void abortWrite();

    QString matchSql(const CollectionDef& collection, const FieldMatch& match, QVariantMap& binds) const;
    static QString orderSql(const CollectionDef& collection, const FindOptions& options);
    Record fromQuery(const CollectionDef& collection, const Rows& query) const;
    Json normalize(const CollectionDef& collection, const Json& data, bool creating, WriteOptions options,
                   Json& errors) const;
    void insertRow(const Record& record);
    void updateRow(const Record& record);
    [[noreturn]] void rethrowWriteError(const CollectionDef& collection, const DbError& error,
                                        bool creating) const;

    Database& m_db;
    const Schema& m_schema;
    int m_depth = 0;
    bool m_failed = false;
    std::vector<RecordEvent> m_pending;
};

// One SQLite transaction (BEGIN IMMEDIATE) around several writes: a booking. Nested transactions join
// the outermost one. Without commit() the destructor rolls back and the queued broadcasts are dropped.
class WriteTransaction final {
public:
    explicit WriteTransaction(RecordStore& store);
    ~WriteTransaction();
    Q_DISABLE_COPY_MOVE(WriteTransaction)

    void commit();

private:
    RecordStore& m_store;
    bool m_done = false;
};

} // namespace backend

Q_DECLARE_METATYPE(backend::RecordEvent)
