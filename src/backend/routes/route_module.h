#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace backend {

class Router;
struct ServerContext;

// One area of routes. A module is one .cpp file that defines its class and registers it with
// FQ_REGISTER_ROUTE_MODULE(ClassName); the server creates every registered module at start and calls
// registerRoutes() once.
class RouteModule {
public:
    virtual ~RouteModule() = default;
    virtual void registerRoutes(Router& router, ServerContext& context) = 0;
};

class RouteModuleRegistry final {
public:
    using Factory = std::function<std::unique_ptr<RouteModule>()>;
    static bool add(const char* name, Factory factory);
    static std::vector<std::unique_ptr<RouteModule>> createAll();
    static std::vector<QString> names();
};

} // namespace backend

#define FQ_REGISTER_ROUTE_MODULE(Type)                                                                       \
    namespace {                                                                                              \
    [[maybe_unused]] const bool fqRouteModuleRegistered_##Type =                                             \
        ::backend::RouteModuleRegistry::add(#Type, [] { return std::make_unique<Type>(); });                 \
    }
