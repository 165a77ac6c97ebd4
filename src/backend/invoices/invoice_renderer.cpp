#include "invoice_renderer.h"

#include "../files/file_storage.h"
#include "invoice_pdf.h"

#include <QCoreApplication>
#include <QDebug>

namespace backend {

InvoiceRenderer::InvoiceRenderer(RecordStore& store, FileStorage& files, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_files(files)
    , m_purchases(store.collection(QStringLiteral("purchases")))
    , m_jobs(std::make_unique<InvoiceJobs>(store.database())) {
    // One worker: rendering is CPU work, and the requests keep the other core.
    m_pool.setMaxThreadCount(1);
    connect(&m_store, &RecordStore::recordChanged, this, &InvoiceRenderer::onRecordChanged);
}

InvoiceRenderer::~InvoiceRenderer() {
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
    m_pool.start([this, job] {
        const QString purchaseId = job.purchaseId;
        QByteArray pdf;
        try {
            pdf = InvoicePdf::renderHtml(job.html, job.title);
        } catch (const std::exception& e) {
            qWarning().noquote() << "invoice of purchase" << purchaseId << "not rendered:" << e.what();
        }
        // Back on the server's thread; dropped when the renderer is gone.
        QMetaObject::invokeMethod(
            this, [this, purchaseId, pdf] { store(purchaseId, pdf); }, Qt::QueuedConnection);
    });
}

void InvoiceRenderer::store(const QString& purchaseId, const QByteArray& pdf) {
    m_inFlight.remove(purchaseId);
    // A download may have rendered it meanwhile; a failed render stays waiting for the download.
    const std::optional<InvoiceJobs::Job> job = m_jobs->find(purchaseId);
    if (!job || pdf.isEmpty())
        return;
    try {
        m_files.saveAs(m_purchases, job->purchaseId, job->fileName, pdf);
        m_jobs->remove(purchaseId);
    } catch (const std::exception& e) {
        // The job stays: the next download or start tries again.
        qWarning().noquote() << "invoice of purchase" << purchaseId << "not stored:" << e.what();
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
    m_files.saveAs(m_purchases, job->purchaseId, job->fileName,
                   InvoicePdf::renderHtml(job->html, job->title));
    m_jobs->remove(recordId);
    Q_EMIT rendered(recordId);
}

} // namespace backend
