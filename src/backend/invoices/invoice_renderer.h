#pragma once

#include "../store/invoice_jobs.h"
#include "../store/record_store.h"

#include <QObject>
#include <QSet>
#include <QThreadPool>

namespace backend {

class FileStorage;

// Renders the invoice PDFs of booked purchases outside the booking: a booking stores the invoice's
// data with the purchase (InvoiceJobs), and after its commit a worker thread lays it out while the
// server goes on answering: one per core, at low priority, so that a till paying at full speed does not
// leave invoices piling up while requests still come first. A download that comes first renders the
// invoice itself, so it is always there when asked for. A stop waits only for the invoices being laid
// out at that moment; the waiting ones stay stored and are taken up at the next start.
class InvoiceRenderer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InvoiceRenderer)

public:
    InvoiceRenderer(RecordStore& store, FileStorage& files, QObject* parent = nullptr);
    ~InvoiceRenderer() override;

    // Hands every waiting job to the worker.
    void renderPending();
    // Renders the invoice of a record now when it is still waiting; other records are left alone.
    void ensureRendered(const CollectionDef& collection, const QString& recordId);
    // Waits until the worker has nothing left (tests).
    void waitForDone();
    // Drops the jobs not yet started (they stay stored for the next start) and waits for the running
    // ones; the renderer's destructor does this.
    void stop();

Q_SIGNALS:
    void rendered(const QString& purchaseId);

private:
    void onRecordChanged(const RecordEvent& event);
    void schedule(const InvoiceJobs::Job& job);
    void finish(const QString& purchaseId, bool stored);

    RecordStore& m_store;
    FileStorage& m_files; // its saveAs is also called on the worker (it only reads its root folder)
    const CollectionDef& m_purchases;
    std::unique_ptr<InvoiceJobs> m_jobs;
    QSet<QString> m_inFlight;
    QThreadPool m_pool;
};

} // namespace backend
