#include "domain_error.h"

#include <QStringList>

namespace backend {

DomainError::DomainError(Kind kind, QString message, Json fieldErrors)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_fieldErrors(fieldErrors.is_object() ? std::move(fieldErrors) : Json::object())
    , m_what(text().toStdString()) {}

QString DomainError::text() const {
    QStringList problems;
    for (auto it = m_fieldErrors.begin(); it != m_fieldErrors.end(); ++it) {
        const auto message = it->find("message");
        const QString problem =
            message != it->end() && message->is_string() ? fromStd(message->get<std::string>()) : QString();
        problems.append(QStringLiteral("%1: %2").arg(fromStd(it.key()), problem));
    }
    if (problems.isEmpty())
        return m_message;
    return QStringLiteral("%1 (%2)").arg(m_message, problems.join(QStringLiteral("; "))).trimmed();
}

DomainError DomainError::invalid(const QString& message, Json fieldErrors) {
    return DomainError(Kind::Invalid, message, std::move(fieldErrors));
}

DomainError DomainError::invalidField(const char* field, const char* code, const QString& message) {
    Json data = Json::object();
    data[field] = fieldError(code, message);
    return invalid(message, std::move(data));
}

DomainError DomainError::notFound(const QString& message) {
    return DomainError(Kind::NotFound, message);
}

DomainError DomainError::conflict(const QString& message) {
    return DomainError(Kind::Conflict, message);
}

DomainError DomainError::forbidden(const QString& message) {
    return DomainError(Kind::Forbidden, message);
}

DomainError DomainError::unavailable(const QString& message) {
    return DomainError(Kind::Unavailable, message);
}

Json DomainError::fieldError(const char* code, const QString& message) {
    Json entry = Json::object();
    entry["code"] = code;
    entry["message"] = toStd(message);
    return entry;
}

} // namespace backend
