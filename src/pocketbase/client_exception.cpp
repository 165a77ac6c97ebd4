#include "client_exception.h"

#include "record_model.h"

namespace pocketbase {

namespace {

// Values inside the text form: texts bare, lists as "[a, b]", objects as "{key: value, …}", null as null.
QString describe(const Json& v) {
    if (v.is_null())
        return QStringLiteral("null");
    if (v.is_array()) {
        QStringList parts;
        for (const auto& element : v)
            parts.append(describe(element));
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (v.is_object()) {
        QStringList parts;
        for (const auto& [key, value] : v.items())
            parts.append(fromStd(key) + QLatin1String(": ") + describe(value));
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return RecordModel::toText(v);
}

} // namespace

ClientException::ClientException(std::optional<QUrl> url, int statusCode, Json response, bool isAbort,
                                 std::optional<QString> originalError)
    : m_url(std::move(url))
    , m_isAbort(isAbort)
    , m_statusCode(statusCode)
    , m_response(response.is_object() ? std::move(response) : Json::object())
    , m_originalError(std::move(originalError))
    , m_what(toString().toStdString()) {}

ClientException ClientException::timeout(std::optional<QUrl> url) {
    ClientException error(std::move(url), 0, Json::object(), true, timeoutText());
    error.m_isTimeout = true;
    return error;
}

QString ClientException::timeoutText() {
    return QStringLiteral("Zeitüberschreitung: Der Server antwortet nicht. Bitte Netzwerk und Server prüfen "
                          "und erneut versuchen.");
}

QString ClientException::message() const {
    const auto it = m_response.find("message");
    return it == m_response.end() ? QString() : RecordModel::toText(*it);
}

QString ClientException::toString() const {
    const QString url = m_url ? QString::fromUtf8(m_url->toEncoded()) : QStringLiteral("null");
    const QString original = m_originalError ? *m_originalError : QStringLiteral("null");
    return QStringLiteral(
               "ClientException: {url: %1, isAbort: %2, statusCode: %3, response: %4, originalError: %5}")
        .arg(url, m_isAbort ? QStringLiteral("true") : QStringLiteral("false"), QString::number(m_statusCode),
             describe(m_response), original);
}

} // namespace pocketbase
