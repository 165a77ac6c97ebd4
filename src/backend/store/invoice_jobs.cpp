#include "invoice_jobs.h"

namespace backend {

namespace {

InvoiceJobs::Job jobOf(const Rows& rows) {
    return InvoiceJobs::Job{rows.value(0).toString(), rows.value(1).toString(), rows.value(2).toString(),
                            rows.value(3).toString(), rows.value(4).toString().toUtf8()};
}

} // namespace

InvoiceJobs::InvoiceJobs(Database& db)
    : m_db(db) {}

void InvoiceJobs::add(const Job& job) {
    m_db.exec(QStringLiteral(
                  "INSERT INTO _invoice_jobs (purchase, file, title, html, document) VALUES (:p, :f, :t, "
                  ":h, :d)"),
              {{QStringLiteral(":p"), job.purchaseId},
               {QStringLiteral(":f"), job.fileName},
               {QStringLiteral(":t"), job.title},
               // A null string binds as NULL: both columns hold text, empty where not given.
               {QStringLiteral(":h"), job.html.isNull() ? QStringLiteral("") : job.html},
               {QStringLiteral(":d"),
                job.document.isNull() ? QStringLiteral("") : QString::fromUtf8(job.document)}});
}

std::optional<InvoiceJobs::Job> InvoiceJobs::find(const QString& purchaseId) const {
    Rows rows = m_db.exec(
        QStringLiteral("SELECT purchase, file, title, html, document FROM _invoice_jobs WHERE purchase = :p"),
        {{QStringLiteral(":p"), purchaseId}});
    if (!rows.next())
        return std::nullopt;
    return jobOf(rows);
}

std::vector<InvoiceJobs::Job> InvoiceJobs::all() const {
    std::vector<Job> out;
    Rows rows = m_db.exec(
        QStringLiteral("SELECT purchase, file, title, html, document FROM _invoice_jobs ORDER BY rowid"));
    while (rows.next())
        out.push_back(jobOf(rows));
    return out;
}

void InvoiceJobs::remove(const QString& purchaseId) {
    m_db.exec(QStringLiteral("DELETE FROM _invoice_jobs WHERE purchase = :p"),
              {{QStringLiteral(":p"), purchaseId}});
}

} // namespace backend
