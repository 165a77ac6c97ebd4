#include "request.h"

#include "api_error.h"

#include <QUrl>

namespace backend {

Request::Request(QByteArray method, QString path, QList<QPair<QString, QString>> query,
                 QList<QPair<QByteArray, QByteArray>> headers, QByteArray body, QHostAddress remoteAddress)
    : m_method(std::move(method))
    , m_path(std::move(path))
    , m_query(std::move(query))
    , m_headers(std::move(headers))
    , m_body(std::move(body))
    , m_remoteAddress(std::move(remoteAddress)) {}

QByteArray Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

std::optional<QString> Request::query(const QString& name) const {
    for (const auto& [key, value] : m_query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

QString Request::queryValue(const QString& name, const QString& fallback) const {
    return query(name).value_or(fallback);
}

Json Request::jsonObject() const {
    if (m_body.trimmed().isEmpty())
        return Json::object();
    const std::optional<Json> parsed = parseJson(m_body);
    if (!parsed || !parsed->is_object())
        throw ApiError::invalidJson();
    return *parsed;
}

QList<QPair<QString, QString>> parseQueryString(const QByteArray& rawQuery) {
    QList<QPair<QString, QString>> out;
    const QList<QByteArray> parts = rawQuery.split('&');
    for (const QByteArray& part : parts) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value)});
    }
    return out;
}

} // namespace backend
