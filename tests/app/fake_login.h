#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace fqtest {

// A token shaped like the backend's (three base64url parts, "exp" in the payload) that no server
// signed: the client judges validity by "exp" alone, a server refuses it.
inline QString fakeToken(qint64 expiresAtSecs) {
    const auto part = [](const QByteArray& json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray payload = R"({"id":"u1","type":"auth","collectionId":"_pb_users_auth_","exp":)" +
                               QByteArray::number(expiresAtSecs) + "}";
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' + part(payload) + '.' +
                               part("not-a-signature"));
}

inline qint64 inOneHour() {
    return QDateTime::currentSecsSinceEpoch() + 3600;
}

inline qint64 anHourAgo() {
    return QDateTime::currentSecsSinceEpoch() - 3600;
}

// The text start-up finds under "pb_auth".
inline QString storedLogin(const QString& token, const QString& role) {
    return QStringLiteral(R"({"token":"%1","model":{"id":"u1","collectionId":"_pb_users_auth_",)"
                          R"("collectionName":"users","email":"test@fennaquist.example","role":"%2"}})")
        .arg(token, role);
}

} // namespace fqtest
