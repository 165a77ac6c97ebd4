#pragma once

#include "request.h"
#include "response.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace backend {

// Maps method + path pattern to a handler. Patterns are literal segments and "{name}" placeholders
// ("/api/collections/{collection}/records/{id}"); each placeholder matches exactly one
// percent-decoded segment. Errors thrown by handlers (an ApiError as it is, a DomainError by its kind)
// become PocketBase error bodies here, in one place.
class Router final {
public:
    using Handler = std::function<Response(Request&)>;
    using AuthResolver = std::function<std::shared_ptr<const AuthUser>(const Request&)>;

    Router() = default;
    Q_DISABLE_COPY_MOVE(Router)

    void get(const QString& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(const QString& pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
    void put(const QString& pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }
    void patch(const QString& pattern, Handler handler) { add("PATCH", pattern, std::move(handler)); }
    void del(const QString& pattern, Handler handler) { add("DELETE", pattern, std::move(handler)); }
    void add(const QByteArray& method, const QString& pattern, Handler handler);

    void setAuthResolver(AuthResolver resolver) { m_authResolver = std::move(resolver); }

    // Runs the matching route; HEAD runs the GET route (the server drops the body).
    Response dispatch(Request& request) const;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    static QStringList splitPath(const QString& encodedPath, bool decode);
    static bool match(const Route& route, const QStringList& segments, QMap<QString, QString>* params);

    std::vector<Route> m_routes;
    AuthResolver m_authResolver;
};

} // namespace backend
