// GET /api/health, as PocketBase answers it.

#include "../http/router.h"
#include "../server_context.h"
#include "route_module.h"

namespace backend {

namespace {

class HealthRoutes final : public RouteModule {
public:
    void registerRoutes(Router& router, ServerContext&) override {
        router.get(QStringLiteral("/api/health"), [](Request&) {
            Json body = Json::object();
            body["code"] = 200;
            body["message"] = "API is healthy.";
            body["data"] = Json::object();
            return Response::json(200, body);
        });
    }
};

} // namespace

FQ_REGISTER_ROUTE_MODULE(HealthRoutes)

} // namespace backend
