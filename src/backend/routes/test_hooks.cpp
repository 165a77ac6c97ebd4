// Routes for automated tests, present only when the server runs with --test-hooks, and then only for
// admins: generic record writes (so tests can change data before the shop's own routes exist),
// attaching stored files, ending every realtime stream to exercise reconnects, faults that end the
// process at a chosen point of a booking (before its commit, or after it with the answer unsent), and
// the name of the thread a read runs on, and the server's clock put at a fixed time.

#include "../common/clock.h"
#include "../files/file_storage.h"
#include "../http/router.h"
#include "../realtime/realtime_hub.h"
#include "../records/expander.h"
#include "../server_context.h"
#include "route_helpers.h"
#include "route_module.h"

#include <QThread>

namespace backend {

namespace {

constexpr int kMaxBatch = 5000;

const CollectionDef& collectionOf(const ServerContext& ctx, const Request& request) {
    const CollectionDef* c = ctx.schema.find(request.param(QStringLiteral("collection")));
    if (!c || c->isAuth)
        throw ApiError::unknownCollection();
    return *c;
}

class TestHooks final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext& ctx) override {
        if (!ctx.testHooks)
            return;
        const QString base = QStringLiteral("/api/fennaquist/test");
        router.post(base + QStringLiteral("/records/{collection}"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            const CollectionDef& collection = collectionOf(ctx, r);
            const Json body = r.jsonObject();
            const auto list = body.find("records");
            if (list == body.end() || !list->is_array() || list->size() > kMaxBatch)
                throw ApiError::badRequest();
            Json items = Json::array();
            runBooking(ctx.store, [&] {
                for (const Json& data : *list)
                    items.push_back(Expander(ctx.store, r.auth()).toJson(ctx.store.create(collection, data)));
            });
            Json out = Json::object();
            out["items"] = std::move(items);
            return Response::json(200, out);
        });
        router.patch(base + QStringLiteral("/records/{collection}/{id}"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            const CollectionDef& collection = collectionOf(ctx, r);
            const Record updated =
                ctx.store.update(collection, r.param(QStringLiteral("id")), r.jsonObject());
            return Response::json(200, Expander(ctx.store, r.auth()).toJson(updated));
        });
        router.del(base + QStringLiteral("/records/{collection}/{id}"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            ctx.store.remove(collectionOf(ctx, r), r.param(QStringLiteral("id")));
            return Response::noContent();
        });
        router.post(base + QStringLiteral("/files/{collection}/{id}/{field}"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            const CollectionDef& collection = collectionOf(ctx, r);
            const FieldDef* field = collection.field(r.param(QStringLiteral("field")));
            if (!field || field->type != FieldType::File)
                throw ApiError::badRequest();
            const Record record = requireRecord(ctx.store, collection.name, r.param(QStringLiteral("id")));
            const QString name =
                ctx.files.save(collection, record.id,
                               r.queryValue(QStringLiteral("name"), QStringLiteral("file")), r.body());
            Json change = Json::object();
            change[toStd(field->name)] = toStd(name);
            const Record updated = ctx.store.update(collection, record.id, change);
            return Response::json(200, Expander(ctx.store, r.auth()).toJson(updated));
        });
        router.post(base + QStringLiteral("/faults"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            // Each fault named in the body is switched on or off; at least one must be named.
            const Json body = r.jsonObject();
            bool named = false;
            for (const auto& [name, fault] :
                 {std::pair{"exitAfterInvoiceFile", &ctx.faults.exitAfterInvoiceFile},
                  std::pair{"exitBeforeAnswer", &ctx.faults.exitBeforeAnswer}}) {
                const auto it = body.find(name);
                if (it == body.end())
                    continue;
                if (!it->is_boolean())
                    throw ApiError::badRequest();
                *fault = it->get<bool>();
                named = true;
            }
            if (!named)
                throw ApiError::badRequest();
            return Response::noContent();
        });
        // {"now": "2026-03-28T22:59:59Z"} stops the server's clock there, with "running": true it
        // runs on from there; {"now": null} gives the server the system clock back.
        router.post(base + QStringLiteral("/clock"), [](Request& r) {
            requireRole(r, {Role::Admin});
            const Json body = r.jsonObject();
            const auto now = body.find("now");
            const auto running = body.find("running");
            if (now == body.end() || (running != body.end() && !running->is_boolean()))
                throw ApiError::badRequest();
            if (now->is_null()) {
                Clock::reset();
                return Response::noContent();
            }
            const QDateTime at =
                now->is_string() ? QDateTime::fromString(fromStd(now->get<std::string>()), Qt::ISODateWithMs)
                                 : QDateTime();
            if (!at.isValid())
                throw ApiError::badRequest();
            if (running != body.end() && running->get<bool>())
                Clock::runFrom(at);
            else
                Clock::pin(at);
            return Response::noContent();
        });
        // The thread a read runs on, by its name ("" for the server's main thread).
        router.read(base + QStringLiteral("/read-thread"), [](Request& r, const ReadContext&) {
            requireRole(r, {Role::Admin});
            Json out = Json::object();
            out["thread"] = toStd(QThread::currentThread()->objectName());
            return Response::json(200, out);
        });
        router.post(base + QStringLiteral("/realtime/close"), [&ctx](Request& r) {
            requireRole(r, {Role::Admin});
            Json out = Json::object();
            out["closed"] = ctx.realtime.closeAll();
            return Response::json(200, out);
        });
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(TestHooks)

} // namespace backend
