#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace backend {

enum class FieldType { Text, Email, Number, Bool, Json, Date, Relation, File, Secret };

// Who may read a collection through the record API (list, view, expand, realtime).
enum class Access {
    Authenticated, // every signed-in user
    Staff,         // roles service and admin; closed to cashiers
    Owner,         // a user sees only their own record
    Internal,      // reached only through the shop's own routes
};

struct FieldDef {
    QString name;
    FieldType type = FieldType::Text;
    QString target;          // relation: the collection it points to
    bool required = false;   // empty values ("", 0, false, null) are refused
    bool unique = false;     // unique among non-empty values
    bool indexed = false;    // exact lookups by this field (the till's codes) are index searches
    bool searchable = false; // text: contains filters (~) are served by a trigram index
    bool integer = false;    // number: whole numbers only
    QStringList values;      // text: the allowed values (empty = any)
    int maxLength = 10000;   // text: in characters

    bool isHidden() const { return type == FieldType::Secret; }
};

struct CollectionDef {
    QString id;
    QString name;
    bool isAuth = false;
    Access access = Access::Authenticated;
    std::vector<FieldDef> fields;
    QList<QStringList> uniqueTogether; // composite unique indexes

    const FieldDef* field(const QString& fieldName) const;
    // The table of the collection: its name, which comes from the schema and never from a request.
    QString table() const { return name; }
    // The trigram index of a searchable field: rows (id, value) kept in step with the table.
    QString searchTable(const FieldDef& f) const {
        return name + QLatin1Char('_') + f.name + QStringLiteral("_search");
    }
};

// The collections of the shop, fixed in code. Storage is created and migrated from it at start.
class Schema final {
public:
    static const Schema& shop();

    explicit Schema(std::vector<CollectionDef> collections);

    // By id or by name; nullptr when unknown.
    const CollectionDef* find(const QString& idOrName) const;
    const CollectionDef& get(const QString& name) const; // throws std::logic_error when unknown
    const std::vector<CollectionDef>& collections() const { return m_collections; }

private:
    std::vector<CollectionDef> m_collections;
};

// The three roles; an unknown or missing role counts as cashier.
enum class Role { Cashier, Service, Admin };
Role roleFromText(const QString& text);
QString roleText(Role role);
bool isValidRoleText(const QString& text);

} // namespace backend
