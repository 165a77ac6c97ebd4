#include "router.h"

#include "../store/domain_error.h"
#include "api_error.h"

#include <QDebug>
#include <QUrl>

namespace backend {

void Router::add(const QByteArray& method, const QString& pattern, Handler handler) {
    m_routes.push_back(Route{method, splitPath(pattern, false), std::move(handler)});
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

bool Router::match(const Route& route, const QStringList& segments, QMap<QString, QString>* params) {
    if (route.segments.size() != segments.size())
        return false;
    QMap<QString, QString> found;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& want = route.segments[i];
        if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}'))) {
            found.insert(want.mid(1, want.size() - 2), segments[i]);
        } else if (want != segments[i]) {
            return false;
        }
    }
    if (params)
        *params = std::move(found);
    return true;
}

Response Router::dispatch(Request& request) const {
    const QByteArray method = request.method() == "HEAD" ? QByteArrayLiteral("GET") : request.method();
    const QStringList segments = splitPath(request.path(), true);
    try {
        // The most specific route wins, whatever the order the modules registered in: a literal
        // segment ("payment/ec") beats a placeholder ("payment/{cardCode}").
        bool pathMatched = false;
        const Route* best = nullptr;
        QMap<QString, QString> bestParams;
        qsizetype bestLiterals = -1;
        for (const Route& route : m_routes) {
            QMap<QString, QString> params;
            if (!match(route, segments, &params))
                continue;
            pathMatched = true;
            if (route.method != method)
                continue;
            const qsizetype literals = route.segments.size() - params.size();
            if (literals > bestLiterals) {
                best = &route;
                bestParams = std::move(params);
                bestLiterals = literals;
            }
        }
        if (best) {
            request.setParams(std::move(bestParams));
            if (m_authResolver)
                request.setAuth(m_authResolver(request));
            return best->handler(request);
        }
        throw ApiError(pathMatched ? 405 : 404, QString());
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
