#include "request_keys.h"

namespace backend {

RequestKeys::RequestKeys(Database& db)
    : m_db(db) {}

std::optional<RequestKeys::Entry> RequestKeys::find(const QString& userId, const QString& key) const {
    Rows rows = m_db.exec(QStringLiteral("SELECT request_digest, status, headers, body, created_ms FROM "
                                         "_request_keys WHERE user_id = :u AND request_key = :k"),
                          {{QStringLiteral(":u"), userId}, {QStringLiteral(":k"), key}});
    if (!rows.next())
        return std::nullopt;
    return Entry{userId,
                 key,
                 rows.value(0).toByteArray(),
                 rows.value(1).toInt(),
                 rows.value(2).toByteArray(),
                 rows.value(3).toByteArray(),
                 rows.value(4).toLongLong()};
}

void RequestKeys::put(const Entry& entry) {
    m_db.exec(QStringLiteral("INSERT OR REPLACE INTO _request_keys (user_id, request_key, request_digest, "
                             "status, headers, body, created_ms) VALUES (:u, :k, :d, :s, :h, :b, :c)"),
              {{QStringLiteral(":u"), entry.userId},
               {QStringLiteral(":k"), entry.key},
               {QStringLiteral(":d"), entry.requestDigest},
               {QStringLiteral(":s"), entry.status},
               {QStringLiteral(":h"), entry.headers},
               // An empty answer (204) has a null body, which would bind as NULL.
               {QStringLiteral(":b"), entry.body.isNull() ? QByteArray("") : entry.body},
               {QStringLiteral(":c"), entry.createdMs}});
}

int RequestKeys::removeOlderThan(qint64 createdMs) {
    m_db.exec(QStringLiteral("DELETE FROM _request_keys WHERE created_ms < :c"),
              {{QStringLiteral(":c"), createdMs}});
    Rows rows = m_db.exec(QStringLiteral("SELECT changes()"));
    return rows.next() ? rows.value(0).toInt() : 0;
}

} // namespace backend
