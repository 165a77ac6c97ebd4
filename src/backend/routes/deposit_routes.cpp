// Deposit totals of groups (service and admin only):
//   POST /api/fennaquist/deposit-transactions/   {"group_ids": [id, …]}
//   → {"deposit_total_cents": paid for deposit lines, "return_total_cents": refunded (zero or negative)}
// Summed over the deposit lines of every purchase booked for those groups, as the purchases stored
// them at the time of sale.

#include "../http/body_reader.h"
#include "../http/router.h"
#include "../server_context.h"
#include "desk_records.h"
#include "route_helpers.h"
#include "route_module.h"

namespace backend {

namespace {

constexpr std::size_t kMaxGroups = 500;

QStringList readGroupIds(const ServerContext& ctx, const Json& body) {
    BodyReader reader(body);
    const auto list = body.find("group_ids");
    if (list == body.end() || list->is_null())
        reader.fail("group_ids", "validation_required", QStringLiteral("Die Liste der Gruppen fehlt."));
    else if (!list->is_array() || list->empty() || list->size() > kMaxGroups)
        reader.fail("group_ids", "validation_invalid_value",
                    QStringLiteral("Erwartet wird eine Liste von 1 bis %1 Gruppen-IDs.").arg(kMaxGroups));
    reader.check();
    QStringList ids;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& item = list->at(i);
        const QString id = item.is_string() ? fromStd(item.get<std::string>()) : QString();
        if (!desk_records::group(ctx.store, id))
            reader.fail("group_ids." + std::to_string(i), "validation_invalid_value",
                        QStringLiteral("Unbekannte Gruppe."));
        else if (!ids.contains(id))
            ids.append(id);
    }
    reader.check();
    return ids;
}

class DepositRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        for (const QString& path : {QStringLiteral("/api/fennaquist/deposit-transactions/"),
                                    QStringLiteral("/api/fennaquist/deposit-transactions")})
            router.post(path, [&ctx](Request& r) { return totals(ctx, r); });
    }

private:
    static Response totals(ServerContext& ctx, Request& request) {
        requireStaff(request);
        const QStringList ids = readGroupIds(ctx, request.jsonObject());
        qint64 paid = 0;
        qint64 refunded = 0;
        for (const Record& purchase : desk_records::purchasesOfGroups(ctx.store, ids)) {
            const Json& lines = purchase.value(QStringLiteral("cart"));
            if (!lines.is_array())
                continue;
            for (const Json& line : lines) {
                if (!line.is_object() || line.value("special_type", Json()) != "deposit")
                    continue;
                const Json& total = line.contains("total_cents") ? line.at("total_cents") : Json();
                const qint64 cents = total.is_number_integer() ? total.get<qint64>() : 0;
                (cents < 0 ? refunded : paid) += cents;
            }
        }
        Json body = Json::object();
        body["deposit_total_cents"] = paid;
        body["return_total_cents"] = refunded;
        return Response::json(200, body);
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(DepositRoutes)

} // namespace backend
