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

struct ReadContext;

// Maps method + path pattern to a handler. Patterns are literal segments and "{name}" placeholders
// ("/api/collections/{collection}/records/{id}"); each placeholder matches exactly one
// percent-decoded segment. Errors thrown by handlers (an ApiError as it is, a DomainError by its kind)
// become PocketBase error bodies here, in one place.
//
// A write route (any method but GET) honours an Idempotency-Key through the write guard the server
// sets, unless it is registered with Keys::Ignored (logins, token refresh, realtime subscriptions:
// they book nothing and answer with what is current).
//
// Read routes only read: they get the database connection of the thread they run on (a reader
// thread's own, or the main thread's), and so does the Authorization check before them.
class Router final {
    struct Route;

public:
    using Handler = std::function<Response(Request&)>;
    using ReadHandler = std::function<Response(Request&, const ReadContext&)>;
    using AuthResolver = std::function<std::shared_ptr<const AuthUser>(const Request&, const ReadContext&)>;
    // Runs a write route: route() runs it and gives its answer, errors already turned into answers.
    using WriteGuard = std::function<Response(Request&, const std::function<Response()>& route)>;
    enum class Keys { Honoured, Ignored };

    // The route a request goes to, or the error status (404, 405) when there is none.
    struct Target {
        const Route* route = nullptr;
        int failure = 404;
    };

    Router() = default;
    Q_DISABLE_COPY_MOVE(Router)

    void get(const QString& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void post(const QString& pattern, Handler handler, Keys keys = Keys::Honoured) {
        add("POST", pattern, std::move(handler), keys);
    }
    void put(const QString& pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }
    void patch(const QString& pattern, Handler handler) { add("PATCH", pattern, std::move(handler)); }
    void del(const QString& pattern, Handler handler) { add("DELETE", pattern, std::move(handler)); }
    void add(const QByteArray& method, const QString& pattern, Handler handler, Keys keys = Keys::Honoured);
    // A GET route that changes nothing and may run on a reader thread.
    void read(const QString& pattern, ReadHandler handler);
    // A POST route that changes nothing either (its body carries the question) and may run there too.
    void readPost(const QString& pattern, ReadHandler handler);

    void setAuthResolver(AuthResolver resolver) { m_authResolver = std::move(resolver); }
    void setWriteGuard(WriteGuard guard) { m_writeGuard = std::move(guard); }
    // The main thread's connection, for read routes and the Authorization check run there.
    void setReadContext(const ReadContext* reads) { m_reads = reads; }

    // Finds the route and sets the request's path parameters; HEAD finds the GET route (the server
    // drops the body).
    Target find(Request& request) const;
    static bool isRead(const Target& target);
    // Runs the route found with the given connection (the main thread's when none is given).
    Response run(const Target& target, Request& request, const ReadContext* reads = nullptr) const;
    Response dispatch(Request& request) const { return run(find(request), request); }

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
        ReadHandler reader;
        bool guarded = false; // runs through the write guard
    };
    // fn's answer, or the PocketBase error body of what it threw.
    static Response answerOf(const Request& request, const std::function<Response()>& fn);
    static QStringList splitPath(const QString& encodedPath, bool decode);
    // The number of literal segments of a route the path matches; -1 when it does not match.
    static qsizetype literalMatch(const Route& route, const QStringList& segments);
    static QMap<QString, QString> paramsOf(const Route& route, const QStringList& segments);

    std::vector<Route> m_routes;
    AuthResolver m_authResolver;
    WriteGuard m_writeGuard;
    const ReadContext* m_reads = nullptr;
};

} // namespace backend
