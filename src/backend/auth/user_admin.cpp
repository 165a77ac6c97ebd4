#include "user_admin.h"

#include "../store/domain_error.h"
#include "../store/record_store.h"
#include "password.h"
#include "token_service.h"

namespace backend {

UserAdmin::UserAdmin(RecordStore& store)
    : m_store(store) {}

Record UserAdmin::create(const QString& email, const QString& password, const QString& role,
                         const QString& name, const QString& id) {
    if (!isValidRoleText(role))
        throw UserAdminError(
            QStringLiteral("Unbekannte Rolle „%1“: erlaubt sind cashier, service und admin.").arg(role));
    if (const std::optional<QString> problem = password::policyError(password))
        throw UserAdminError(*problem);
    const CollectionDef& users = m_store.collection(QStringLiteral("users"));
    if (m_store.findUserByEmail(email))
        throw UserAdminError(
            QStringLiteral("Es gibt bereits einen Benutzer mit der E-Mail-Adresse %1.").arg(email));
    Json data = Json::object();
    if (!id.isEmpty())
        data["id"] = toStd(id);
    data["email"] = toStd(email.trimmed());
    data["name"] = toStd(name);
    data["role"] = toStd(role);
    data["verified"] = true;
    data["password_hash"] = toStd(password::hash(password));
    data["token_key"] = toStd(TokenService::newTokenKey());
    try {
        return m_store.create(users, data);
    } catch (const DomainError& error) {
        if (error.fieldErrors().contains("email"))
            throw UserAdminError(QStringLiteral("Ungültige E-Mail-Adresse: %1").arg(email));
        throw UserAdminError(
            QStringLiteral("Der Benutzer konnte nicht angelegt werden: %1").arg(error.text()));
    }
}

void UserAdmin::setPassword(const QString& email, const QString& password) {
    if (const std::optional<QString> problem = password::policyError(password))
        throw UserAdminError(*problem);
    const CollectionDef& users = m_store.collection(QStringLiteral("users"));
    const std::optional<Record> user = m_store.findUserByEmail(email);
    if (!user)
        throw UserAdminError(QStringLiteral("Es gibt keinen Benutzer mit der E-Mail-Adresse %1.").arg(email));
    Json change = Json::object();
    change["password_hash"] = toStd(password::hash(password));
    change["token_key"] = toStd(TokenService::newTokenKey());
    m_store.update(users, user->id, change);
}

} // namespace backend
