#include "invoice_jobs.h"

namespace backend {

InvoiceJobs::InvoiceJobs(Database& db)
    : m_db(db) {}

void InvoiceJobs::add(const Job& job) {
    m_db.exec(
        QStringLiteral("INSERT INTO _invoice_jobs (purchase, file, title, html) VALUES (:p, :f, :t, :h)"),
        {{QStringLiteral(":p"), job.purchaseId},
         {QStringLiteral(":f"), job.fileName},
         {QStringLiteral(":t"), job.title},
         {QStringLiteral(":h"), job.html}});
}

std::optional<InvoiceJobs::Job> InvoiceJobs::find(const QString& purchaseId) const {
    Rows rows =
        m_db.exec(QStringLiteral("SELECT purchase, file, title, html FROM _invoice_jobs WHERE purchase = :p"),
                  {{QStringLiteral(":p"), purchaseId}});
    if (!rows.next())
        return std::nullopt;
    return Job{rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toString(),
               rows.value(3).toString()};
}

std::vector<InvoiceJobs::Job> InvoiceJobs::all() const {
    std::vector<Job> out;
    Rows rows =
        m_db.exec(QStringLiteral("SELECT purchase, file, title, html FROM _invoice_jobs ORDER BY rowid"));
    while (rows.next())
        out.push_back(Job{rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toString(),
                          rows.value(3).toString()});
    return out;
}

void InvoiceJobs::remove(const QString& purchaseId) {
    m_db.exec(QStringLiteral("DELETE FROM _invoice_jobs WHERE purchase = :p"),
              {{QStringLiteral(":p"), purchaseId}});
}

} // namespace backend
