#pragma once

#include "../store/record.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace backend {

class RecordStore;

enum class TokenType { Auth, File };

// Issues and checks the tokens of users. The signing key is the data folder's secret plus the user's
// token key, so a new password (which renews the token key) ends every earlier token of that user.
class TokenService final {
public:
    static constexpr qint64 kAuthTokenSeconds = 7 * 24 * 3600;
    static constexpr qint64 kFileTokenSeconds = 180;

    TokenService(QByteArray secret, const RecordStore& store);

    QString issue(const Record& user, TokenType type, qint64 nowSecs) const;
    // The user record of a valid, unexpired token of the given type; none for anything else.
    std::optional<Record> verify(const QString& token, TokenType type, qint64 nowSecs) const;

    // The token of an Authorization header: the bare token or "Bearer <token>".
    static QString fromHeader(const QByteArray& header);
    static QString newTokenKey();

private:
    QByteArray keyFor(const Record& user) const;

    QByteArray m_secret;
    const RecordStore& m_store;
};

} // namespace backend
