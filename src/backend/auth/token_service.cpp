#include "token_service.h"

#include "../store/record_store.h"
#include "jwt.h"

#include <QRandomGenerator>

namespace backend {

TokenService::TokenService(QByteArray secret, const RecordStore& store)
    : m_secret(std::move(secret))
    , m_store(store) {}

QByteArray TokenService::keyFor(const Record& user) const {
    return m_secret + user.text(QStringLiteral("token_key")).toUtf8();
}

QString TokenService::newTokenKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

QString TokenService::issue(const Record& user, TokenType type, qint64 nowSecs) const {
    Json claims = Json::object();
    claims["collectionId"] = toStd(user.collection->id);
    claims["exp"] = nowSecs + (type == TokenType::Auth ? kAuthTokenSeconds : kFileTokenSeconds);
    claims["id"] = toStd(user.id);
    if (type == TokenType::Auth)
        claims["refreshable"] = true;
    claims["type"] = type == TokenType::Auth ? "auth" : "file";
    return QString::fromLatin1(jwt::encode(claims, keyFor(user)));
}

std::optional<Record> TokenService::verify(const QString& token, TokenType type, qint64 nowSecs) const {
    if (token.isEmpty() || token.size() > 4096)
        return std::nullopt;
    const std::optional<jwt::Decoded> decoded = jwt::decode(token.toLatin1());
    if (!decoded)
        return std::nullopt;
    const Json& claims = decoded->claims;
    const auto str = [&](const char* key) -> QString {
        const auto it = claims.find(key);
        return it != claims.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
    };
    const auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(nowSecs))
        return std::nullopt;
    if (str("type") != (type == TokenType::Auth ? QLatin1String("auth") : QLatin1String("file")))
        return std::nullopt;
    const CollectionDef& users = m_store.collection(QStringLiteral("users"));
    if (str("collectionId") != users.id || !isValidRecordId(str("id")))
        return std::nullopt;
    std::optional<Record> user = m_store.findById(users, str("id"));
    if (!user || user->text(QStringLiteral("token_key")).isEmpty() || !jwt::verify(*decoded, keyFor(*user)))
        return std::nullopt;
    return user;
}

QString TokenService::fromHeader(const QByteArray& header) {
    QByteArray value = header.trimmed();
    if (value.startsWith("Bearer "))
        value = value.mid(7).trimmed();
    return QString::fromLatin1(value);
}

} // namespace backend
