#include "migrations.h"

namespace backend {

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list{
        {1, QStringLiteral("collections of the shop"),
         [](Database&) {
         }},
        {2, QStringLiteral("fiscal device counters in rows of their own"),
         [](Database& db) {
             // Until now each start read the highest numbers from every stored transaction.
             for (const char* key : {"transaction_number", "signature_counter"})
                 db.exec(
                     QStringLiteral("INSERT OR REPLACE INTO _counters (name, value) SELECT :name, "
                                    "COALESCE(MAX(CAST(json_extract(\"device_data\", :path) AS INTEGER)), 0) "
                                    "FROM \"tss_transactions\""),
                     {{QStringLiteral(":name"), QStringLiteral("tss.%1").arg(QLatin1String(key))},
                      {QStringLiteral(":path"), QStringLiteral("$.%1").arg(QLatin1String(key))}});
         }},
        {3, QStringLiteral("answers kept per user and idempotency key"),
         [](Database& db) {
             // Looked up by user and key; purged by age.
             db.exec(QStringLiteral(
                 "CREATE TABLE _request_keys (user_id TEXT NOT NULL, request_key TEXT NOT NULL, "
                 "request_digest "
                 "BLOB NOT NULL, status INTEGER NOT NULL, headers BLOB NOT NULL, body BLOB NOT NULL, "
                 "created_ms INTEGER NOT NULL, PRIMARY KEY (user_id, request_key))"));
             db.exec(QStringLiteral("CREATE INDEX _request_keys_created ON _request_keys (created_ms)"));
         }},
    };
    return list;
}

} // namespace backend
