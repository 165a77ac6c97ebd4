#include "api_error.h"

#include "../store/domain_error.h"

namespace backend {

ApiError::ApiError(int status, QString message, Json data)
    : m_status(status)
    , m_message(message.isEmpty() ? defaultMessage(status) : std::move(message))
    , m_data(data.is_object() ? std::move(data) : Json::object())
    , m_what(QStringLiteral("%1 %2").arg(status).arg(m_message).toStdString()) {}

Json ApiError::toJson() const {
    Json body = Json::object();
    body["code"] = m_status;
    body["message"] = toStd(m_message);
    body["data"] = m_data;
    return body;
}

QString ApiError::defaultMessage(int status) {
    switch (status) {
    case 400:
        return QStringLiteral("Something went wrong while processing your request.");
    case 401:
        return QStringLiteral("Missing or invalid authentication token.");
    case 403:
        return QStringLiteral("You are not allowed to perform this request.");
    case 404:
        return QStringLiteral("The requested resource wasn't found.");
    case 405:
        return QStringLiteral("Method Not Allowed.");
    case 413:
        return QStringLiteral("Die Anfrage ist zu groß.");
    case 429:
        return QStringLiteral("Too Many Requests.");
    default:
        return QStringLiteral("Something went wrong while processing your request.");
    }
}

ApiError ApiError::badRequest(const QString& message, Json data) {
    return ApiError(400, message, std::move(data));
}
ApiError ApiError::unauthorized(const QString& message) {
    return ApiError(401, message);
}
ApiError ApiError::forbidden(const QString& message) {
    return ApiError(403, message);
}
ApiError ApiError::notFound(const QString& message) {
    return ApiError(404, message);
}
ApiError ApiError::tooLarge() {
    return ApiError(413, QString());
}

ApiError ApiError::invalidJson() {
    return ApiError(400, QStringLiteral("Failed to load the submitted data due to invalid formatting."));
}

ApiError ApiError::unknownCollection() {
    return ApiError(404, QStringLiteral("Missing collection context."));
}

ApiError ApiError::internal() {
    return ApiError(500, QString());
}

ApiError ApiError::fromDomain(const DomainError& error) {
    const int status = [&] {
        switch (error.kind()) {
        case DomainError::Kind::Invalid:
            return 400;
        case DomainError::Kind::NotFound:
            return 404;
        case DomainError::Kind::Forbidden:
            return 403;
        case DomainError::Kind::Conflict:
            return 409;
        case DomainError::Kind::Unavailable:
            break;
        }
        return 503;
    }();
    return ApiError(status, error.message(), error.fieldErrors());
}

} // namespace backend
