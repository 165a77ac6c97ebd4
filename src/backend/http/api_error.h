#pragma once

#include "../common/json.h"

#include <QString>
#include <exception>
#include <string>

namespace backend {

class DomainError;

// An error that reaches the client as {"code": status, "message": text, "data": {...}}.
// Standard messages are PocketBase's own, word for word, because clients compare them.
class ApiError : public std::exception {
public:
    ApiError(int status, QString message, Json data = Json::object());

    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    const Json& data() const { return m_data; }
    Json toJson() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    static ApiError badRequest(const QString& message = QString(), Json data = Json::object());
    static ApiError unauthorized(const QString& message = QString());
    static ApiError forbidden(const QString& message = QString());
    static ApiError notFound(const QString& message = QString());
    static ApiError tooLarge();
    static ApiError invalidJson();
    // 404 for a collection the path names that does not exist (or may not be named there).
    static ApiError unknownCollection();
    static ApiError internal();
    // The status and body of a domain refusal: invalid 400, not found 404, forbidden 403, conflict
    // 409, unavailable 503; the kind's standard text when the error has no message of its own.
    static ApiError fromDomain(const DomainError& error);

    static QString defaultMessage(int status);

private:
    int m_status;
    QString m_message;
    Json m_data;
    std::string m_what;
};

} // namespace backend
