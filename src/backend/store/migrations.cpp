#include "migrations.h"

#include "deposit_totals.h"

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
        {3, QStringLiteral("deposit sums of every purchase beside it, kept by triggers"),
         [](Database& db) {
             deposit_totals::install(db);
         }},
    };
    return list;
}

} // namespace backend
