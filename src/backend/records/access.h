#pragma once

#include "../store/schema.h"

#include <QString>
#include <QVariantMap>

namespace backend {

struct AuthUser;
struct Record;

// What a caller may read of a collection through the record API.
enum class ReadScope {
    Forbidden, // no one: 403 "Only superusers can perform this action."
    Nothing,   // the rule fails for every record (guest, or a role the collection is closed to)
    Own,       // only the caller's own record
    All,
};

class AccessPolicy final {
public:
    static ReadScope readScope(const CollectionDef& collection, const AuthUser* user);
    // May this user see this record (view, expand, realtime)?
    static bool canView(const Record& record, const AuthUser* user);
    // The row condition for lists, "" when every row is allowed; throws for Forbidden.
    static QString rowCondition(const CollectionDef& collection, const AuthUser* user, const QString& alias,
                                QVariantMap& binds);
};

} // namespace backend
