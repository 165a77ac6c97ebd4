#include "invoice_renderer.h"

#include "../files/file_storage.h"
#include "../thread_handoff.h"
#include "invoice_pdf.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <functional>
#include <stdexcept>

namespace backend {

namespace {

// What goes to the worker and what comes back (thread_handoff.h).
HandoffChannel g_invoiceJobs;
HandoffChannel g_renderedPdfs;

// The job's PDF: from the invoice's data, or from the HTML a job of an earlier server has.
QByteArray renderJob(const InvoiceJobs::Job& job) {
    if (job.document.isEmpty())
        return InvoicePdf::renderHtml(job.html, job.title);
    const std::optional<InvoiceDocument> invoice = InvoiceDocument::fromJson(job.document);
    if (!invoice)
        throw std::runtime_error("the invoice's stored data is not readable");
    return InvoicePdf::render(*invoice);
}

} // namespace

InvoiceRenderer::InvoiceRenderer(RecordStore& store, FileStorage& files, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_files(files)
    , m_purchases(store.collection(QStringLiteral("purchases")))
    , m_jobs(std::make_unique<InvoiceJobs>(store.database())) {
    // Rendering is CPU work: every core may take part, below the requests' priority.
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    m_pool.setThreadPriority(QThread::LowPriority);
    connect(&m_store, &RecordStore::recordChanged, this, &InvoiceRenderer::onRecordChanged);
}

InvoiceRenderer::~InvoiceRenderer() {
    stop();
}

void InvoiceRenderer::stop() {
    m_pool.clear();
    m_pool.waitForDone();
}

void InvoiceRenderer::waitForDone() {
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

void InvoiceRenderer::onRecordChanged(const RecordEvent& event) {
    // Emitted after the booking's commit: its job is stored for good.
    if (event.action != RecordAction::Create || event.record.collection != &m_purchases)
        return;
    if (const std::optional<InvoiceJobs::Job> job = m_jobs->find(event.record.id))
        schedule(*job);
}

void InvoiceRenderer::renderPending() {
    for (const InvoiceJobs::Job& job : m_jobs->all())
        schedule(job);
}

void InvoiceRenderer::schedule(const InvoiceJobs::Job& job) {
    if (m_inFlight.contains(job.purchaseId))
        return;
    m_inFlight.insert(job.purchaseId);
    std::function<void()> render = [this, job]() mutable {
        // Called once: the purchase id moves on into the queued call, so nothing stays shared with
        // this thread once it is handed back.
        QString purchaseId = std::move(job.purchaseId);
        // Laid out and written to disk here, so the server's thread pays neither; the file is
        // replaced in one step, so a download that renders it meanwhile is never cut in two.
        bool stored = false;
        try {
            m_files.saveAs(m_purchases, purchaseId, job.fileName, renderJob(job));
            stored = true;
        } catch (const std::exception& e) {
            // The job stays: the next download or start tries again.
            qWarning().noquote() << "invoice of purchase" << purchaseId << "not stored:" << e.what();
        }
        // Back on the server's thread; dropped when the renderer is gone.
        handBack<g_renderedPdfs>(
            this, [this, purchaseId = std::move(purchaseId), stored] { finish(purchaseId, stored); });
    };
    startHandedOff<g_invoiceJobs>(m_pool, std::move(render));
}

void InvoiceRenderer::finish(const QString& purchaseId, bool stored) {
    m_inFlight.remove(purchaseId);
    // A download may have rendered it meanwhile.
    if (!stored || !m_jobs->find(purchaseId))
        return;
    try {
        m_jobs->remove(purchaseId);
    } catch (const std::exception& e) {
        // The file is there; the job is done again by the next download or start.
        qWarning().noquote() << "invoice of purchase" << purchaseId << "stored, job kept:" << e.what();
        return;
    }
    Q_EMIT rendered(purchaseId);
}

void InvoiceRenderer::ensureRendered(const CollectionDef& collection, const QString& recordId) {
    if (&collection != &m_purchases)
        return;
    const std::optional<InvoiceJobs::Job> job = m_jobs->find(recordId);
    if (!job)
        return;
    m_files.saveAs(m_purchases, job->purchaseId, job->fileName, renderJob(*job));
    m_jobs->remove(recordId);
    Q_EMIT rendered(recordId);
}

} // namespace backend
