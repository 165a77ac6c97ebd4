#pragma once

#include "database.h"

#include <QString>
#include <optional>
#include <vector>

namespace backend {

// Invoices booked but not yet rendered: the purchase, the stored file name its record already names,
// and the invoice's content, fixed at booking time: its data as JSON (InvoiceDocument::toJson), or, in
// jobs stored by earlier servers, its HTML. A job is written in the booking's transaction, so a
// committed purchase always has either its file or its job, and a rolled-back one has neither.
class InvoiceJobs final {
public:
    struct Job {
        QString purchaseId;
        QString fileName;
        QString title;            // the PDF's title
        QString html;             // empty where document is given
        QByteArray document = {}; // the invoice's data; empty in jobs that have their HTML
    };

    explicit InvoiceJobs(Database& db);

    void add(const Job& job);
    std::optional<Job> find(const QString& purchaseId) const;
    std::vector<Job> all() const;
    void remove(const QString& purchaseId);

private:
    Database& m_db;
};

} // namespace backend
