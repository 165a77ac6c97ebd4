#pragma once

#include "database.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace backend {

// The first answer to each write a client sent with an Idempotency-Key, per user and key: a digest of
// the request it answered (method, path, query, body), the answer itself and when it was given, in
// milliseconds since the epoch. An entry is written in the transaction of the write it answers, so a
// committed write always has its answer stored and a rolled-back one has none.
class RequestKeys final {
public:
    struct Entry {
        QString userId;
        QString key;
        QByteArray requestDigest;
        int status = 0;
        QByteArray headers; // the answer's headers as a JSON array of [name, value]
        QByteArray body;
        qint64 createdMs = 0;
    };

    explicit RequestKeys(Database& db);

    std::optional<Entry> find(const QString& userId, const QString& key) const;
    // Replaces an older entry of the same user and key.
    void put(const Entry& entry);
    // Removes the entries created before the given time; returns how many went.
    int removeOlderThan(qint64 createdMs);

private:
    Database& m_db;
};

} // namespace backend
