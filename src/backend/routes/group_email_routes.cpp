// Invoice addresses of a group or a shopping group (service and admin only):
//   PUT /api/fennaquist/groups/{id}/emails            {"emails": [text, …]}
//   PUT /api/fennaquist/shopping-groups/{id}/emails   {"emails": [text, …]}
// The list replaces the stored one exactly, in the order sent, duplicates kept. Every address must
// have the syntax the desk's editor checks; one bad address refuses the whole list and changes nothing.

#include "../../common/email_syntax.h"
#include "../http/body_reader.h"
#include "../http/router.h"
#include "../server_context.h"
#include "desk_records.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

constexpr std::size_t kMaxAddresses = 50;

Json readAddresses(const Json& body) {
    BodyReader reader(body);
    const auto list = body.find("emails");
    if (list == body.end() || list->is_null())
        reader.fail("emails", "validation_required", QStringLiteral("Die Liste der E-Mail-Adressen fehlt."));
    else if (!list->is_array())
        reader.fail("emails", "validation_invalid_type",
                    QStringLiteral("Die E-Mail-Adressen müssen als Liste gesendet werden."));
    else if (list->size() > kMaxAddresses)
        reader.fail("emails", "validation_too_many",
                    QStringLiteral("Höchstens %1 E-Mail-Adressen sind möglich.").arg(kMaxAddresses));
    reader.check();
    Json out = Json::array();
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& item = list->at(i);
        const QString address = item.is_string() ? fromStd(item.get<std::string>()) : QString();
        if (!item.is_string() || !email_syntax::isValidAddress(address))
            reader.fail(
                "emails." + std::to_string(i), "validation_invalid_email",
                QStringLiteral("Ungültige E-Mail-Adresse: %1").arg(item.is_string() ? address : QString()));
        out.push_back(item);
    }
    reader.check();
    return out;
}

class GroupEmailRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        router.put(QStringLiteral("/api/fennaquist/groups/{id}/emails"),
                   [&ctx](Request& r) { return replace(ctx, r, false); });
        router.put(QStringLiteral("/api/fennaquist/shopping-groups/{id}/emails"),
                   [&ctx](Request& r) { return replace(ctx, r, true); });
    }

private:
    static Response replace(ServerContext& ctx, Request& request, bool shoppingGroup) {
        requireStaff(request);
        const QString id = request.param(QStringLiteral("id"));
        const std::optional<Record> owner =
            shoppingGroup ? desk_records::shoppingGroup(ctx.store, id) : desk_records::group(ctx.store, id);
        if (!owner)
            throw ApiError::notFound(shoppingGroup
                                         ? QStringLiteral("Die Einkaufsgemeinschaft wurde nicht gefunden.")
                                         : QStringLiteral("Die Gruppe wurde nicht gefunden."));
        Json change = Json::object();
        change["emails"] = readAddresses(request.jsonObject());
        const Record updated = ctx.store.update(*owner->collection, owner->id, change);
        return Response::json(200, updated.toJson());
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(GroupEmailRoutes)

} // namespace backend
