#include "route_helpers.h"

namespace backend {

const AuthUser& requireAuth(const Request& request) {
    if (!request.auth())
        throw ApiError::unauthorized(
            QStringLiteral("The request requires valid record authorization token."));
    return *request.auth();
}

const AuthUser& requireRole(const Request& request, std::initializer_list<Role> roles) {
    const AuthUser& user = requireAuth(request);
    for (const Role role : roles) {
        if (user.role == role)
            return user;
    }
    throw ApiError::forbidden(QStringLiteral("Für diese Aktion fehlt die Berechtigung."));
}

Record requireRecord(const RecordStore& store, const QString& collection, const QString& id) {
    if (!isValidRecordId(id))
        throw ApiError::notFound();
    std::optional<Record> record = store.findById(store.collection(collection), id);
    if (!record)
        throw ApiError::notFound();
    return *record;
}

} // namespace backend
