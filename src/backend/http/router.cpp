#include "router.h"

#include "../store/domain_error.h"
#include "api_error.h"

#include <QDebug>
#include <QUrl>
#include <stdexcept>

namespace backend {

void Router::add(const QByteArray& method, const QString& pattern, Handler handler, Keys keys) {
    const bool guarded = method != "GET" && method != "HEAD" && keys == Keys::Honoured;
    m_routes.push_back(Route{method, splitPath(pattern, false), std::move(handler), {}, guarded});
}

QStringList Router::splitPath(const QString& encodedPath, bool decode) {
    QStringList segments = encodedPath.split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    if (decode) {
        for (QString& segment : segments)
            segment = QUrl::fromPercentEncoding(segment.toUtf8());
    }
    return segments;
}

namespace {

bool isPlaceholder(const QString& segment) {
    return segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}

} // namespace

qsizetype Router::literalMatch(const Route& route, const QStringList& segments) {
    if (route.segments.size() != segments.size())
        return -1;
    qsizetype literals = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& want = route.segments[i];
        if (isPlaceholder(want))
            continue;
        if (want != segments[i])
            return -1;
        ++literals;
    }
    return literals;
}

QMap<QString, QString> Router::paramsOf(const Route& route, const QStringList& segments) {
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& want = route.segments[i];
        if (isPlaceholder(want))
            found.insert(want.mid(1, want.size() - 2), segments[i]);
    }
    return found;
}

void Router::read(const QString& pattern, ReadHandler handler) {
    m_routes.push_back(
        Route{QByteArrayLiteral("GET"), splitPath(pattern, false), {}, std::move(handler), false});
}

void Router::readPost(const QString& pattern, ReadHandler handler) {
    m_routes.push_back(Route{QByteArrayLiteral("POST"), splitPath(pattern, false), {}, std::move(handler)});
}

Router::Target Router::find(Request& request) const {
    const bool head = request.method() == "HEAD";
    const QByteArray& method = head ? QByteArrayLiteral("GET") : request.method();
    const QStringList segments = splitPath(request.path(), true);
    // The most specific route wins, whatever the order the modules registered in: a literal segment
    // ("payment/ec") beats a placeholder ("payment/{cardCode}").
    Target target;
    qsizetype bestLiterals = -1;
    for (const Route& route : m_routes) {
        const qsizetype literals = literalMatch(route, segments);
        if (literals < 0)
            continue;
        if (route.method != method) {
            target.failure = 405;
            continue;
        }
        if (literals > bestLiterals) {
            target.route = &route;
            bestLiterals = literals;
        }
    }
    if (target.route) {
        target.failure = 0;
        request.setParams(paramsOf(*target.route, segments));
    }
    return target;
}

bool Router::isRead(const Target& target) {
    return target.route && target.route->reader;
}

Response Router::run(const Target& target, Request& request, const ReadContext* reads) const {
    if (!reads)
        reads = m_reads;
    return answerOf(request, [&]() -> Response {
        if (!target.route)
            throw ApiError(target.failure, QString());
        if (m_authResolver && reads)
            request.setAuth(m_authResolver(request, *reads));
        if (target.route->reader) {
            if (!reads)
                throw std::logic_error("read route without a database connection");
            return target.route->reader(request, *reads);
        }
        if (target.route->guarded && m_writeGuard)
            return m_writeGuard(
                request, [&] { return answerOf(request, [&] { return target.route->handler(request); }); });
        return target.route->handler(request);
    });
}

Response Router::answerOf(const Request& request, const std::function<Response()>& fn) {
    try {
        return fn();
    } catch (const ApiError& error) {
        return Response::json(error.status(), error.toJson());
    } catch (const DomainError& error) {
        const ApiError api = ApiError::fromDomain(error);
        return Response::json(api.status(), api.toJson());
    } catch (const std::exception& error) {
        qWarning().noquote() << "request failed:" << request.method() << request.path() << error.what();
        const ApiError internal = ApiError::internal();
        return Response::json(internal.status(), internal.toJson());
    }
}

} // namespace backend
