// Invoice benchmark: the CPU time of one invoice PDF as the server's worker makes it from a booking's
// job (the stored JSON read back and written by the server's own PDF writer), for a typical purchase
// of six lines and for sixty lines over three pages, next to its floor, a PDF page with one line of text
// through the same writer. For comparison the same invoice through Qt's text engine (QTextDocument +
// QPdfWriter: the way of invoices with text the standard fonts cannot show, of statements and of the
// daily closing) next to its own floor, a one-line page through QPdfWriter. All on this thread and
// measured in the same run; prints the load average with the figures.
//
//   bench_invoice [rounds] [out.pdf] [out-qt.pdf]     default 300 rounds; writes the six-line invoice
//
// Measure a Release build.

#include "backend/invoices/invoice_pdf.h"
#include "backend/invoices/pdf_writer.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

backend::InvoiceDocument sampleInvoice() {
    backend::InvoiceDocument doc;
    doc.shop.name = QStringLiteral("Lagerladen am Fluss");
    doc.shop.address = {QStringLiteral("Hafenstraße 3"), QStringLiteral("12345 Flussdorf")};
    doc.shop.taxNumber = QStringLiteral("12/345/67890");
    doc.shop.footer = QStringLiteral("Vielen Dank für Ihren Einkauf!");
    doc.number = QStringLiteral("R-2026-000123");
    doc.issuedAt = QDateTime(QDate(2026, 5, 3), QTime(14, 22, 10), Qt::UTC);
    doc.customerName = QStringLiteral("Gruppe Müller");
    doc.customerAddress = {QStringLiteral("Bergweg 7"), QStringLiteral("12345 Flussdorf")};
    doc.paymentText = QStringLiteral("Guthabenkarte");
    const struct {
        const char* label;
        const char* quantity;
        const char* unit;
        int vat;
        qint64 cents;
    } lines[] = {{"Mineralwasser 0,7 l", "6", "0,84 €", 19, 504}, {"Pfand Mehrweg", "6", "0,15 €", 19, 90},
                 {"Bergkäse", "0,255 kg", "24,90 €/kg", 7, 635},  {"Vollkornbrot", "1", "3,49 €", 7, 349},
                 {"Früchtetee", "2", "2,29 €", 7, 458},           {"Pfand zurück", "-2", "0,15 €", 19, -30}};
    for (const auto& l : lines) {
        backend::InvoiceLine line;
        line.label = QString::fromUtf8(l.label);
        line.quantity = QString::fromUtf8(l.quantity);
        line.unitPrice = QString::fromUtf8(l.unit);
        line.vatPercent = l.vat;
        line.totalCents = l.cents;
        doc.lines.push_back(line);
        doc.totalCents += l.cents;
    }
    doc.tss.serialNumber = QStringLiteral("SIM-TSS-0001");
    doc.tss.transactionNumber = 4711;
    doc.tss.signatureCounter = 9876;
    doc.tss.startTime = doc.issuedAt.addSecs(-20);
    doc.tss.endTime = doc.issuedAt;
    doc.tss.processType = QStringLiteral("Kassenbeleg-V1");
    doc.tss.processData = QStringLiteral("Beleg^20.06_0.00_0.00_0.00_0.00^20.06:Unbar");
    doc.tss.signature = QStringLiteral("MEUCIQDk3r5mZ2p1cG9zZWx5IGxvbmcgc2lnbmF0dXJlIHRleHQ=");
    return doc;
}

// A purchase of sixty lines: three pages.
backend::InvoiceDocument longInvoice() {
    backend::InvoiceDocument doc = sampleInvoice();
    doc.lines.clear();
    doc.totalCents = 0;
    for (int i = 0; i < 60; ++i) {
        backend::InvoiceLine line;
        line.label = QStringLiteral("Artikel Nummer %1 aus dem Sortiment").arg(i + 1);
        line.quantity = QString::number(i % 4 + 1);
        line.unitPrice = QStringLiteral("1,99 €");
        line.vatPercent = i % 3 == 0 ? 7 : 19;
        line.totalCents = 199 * (i % 4 + 1);
        doc.lines.push_back(line);
        doc.totalCents += line.totalCents;
    }
    return doc;
}

// The own writer's floor: one A4 page with one line of text.
QByteArray onePageOwnWriter() {
    backend::pdf::Document document;
    document.newPage();
    document.text(100, 100, backend::pdf::Font::Regular, 9, "Rechnung R-2026-000123");
    return document.finish(QStringLiteral("Rechnung R-2026-000123"), QStringLiteral("bench"));
}

// Qt's floor: one A4 page with one line of text.
QByteArray onePage() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter));
    writer.setResolution(300);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    painter.setFont(font);
    painter.drawText(QPointF(100, 100), QStringLiteral("Rechnung R-2026-000123"));
    painter.end();
    return bytes;
}

double medianCpuMs(int rounds, const std::function<void()>& work) {
    for (int i = 0; i < 10; ++i)
        work();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double t0 = threadCpuMs();
        work();
        times.push_back(threadCpuMs() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    const backend::InvoiceDocument invoice = sampleInvoice();
    const QByteArray job = invoice.toJson();
    const QByteArray longJob = longInvoice().toJson();
    const QString html = backend::InvoicePdf::html(invoice);
    const QString title = backend::InvoicePdf::title(invoice);
    // What the worker does with a job.
    const auto fromJob = [](const QByteArray& json) {
        return backend::InvoicePdf::render(*backend::InvoiceDocument::fromJson(json));
    };
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    const double ownFloorMs = medianCpuMs(rounds, [] { (void)onePageOwnWriter(); });
    const double invoiceMs = medianCpuMs(rounds, [&] { (void)fromJob(job); });
    const double longMs = medianCpuMs(rounds, [&] { (void)fromJob(longJob); });
    const double qtFloorMs = medianCpuMs(rounds, [] { (void)onePage(); });
    const double qtMs = medianCpuMs(rounds, [&] { (void)backend::InvoicePdf::renderHtml(html, title); });
    std::printf("| measure | CPU per PDF (median of %d) |\n|---|---|\n", rounds);
    std::printf("| invoice PDF, 6 lines, own writer (from the job's JSON) | %.3f ms (%.1f× its floor) |\n",
                invoiceMs, invoiceMs / ownFloorMs);
    std::printf("| invoice PDF, 60 lines (3 pages), own writer | %.3f ms (%.1f× its floor) |\n", longMs,
                longMs / ownFloorMs);
    std::printf("| floor: one page, one line of text, own writer | %.3f ms |\n", ownFloorMs);
    std::printf(
        "| invoice PDF, 6 lines, Qt text engine | %.2f ms (%.1f× its floor, %.0f× the own writer) |\n", qtMs,
        qtMs / qtFloorMs, qtMs / invoiceMs);
    std::printf("| floor: one page, one line of text, QPdfWriter | %.2f ms |\n", qtFloorMs);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    if (argc > 2) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (out.open(QIODevice::WriteOnly))
            out.write(fromJob(job));
    }
    if (argc > 3) {
        QFile out(QString::fromLocal8Bit(argv[3]));
        if (out.open(QIODevice::WriteOnly))
            out.write(backend::InvoicePdf::renderHtml(html, title));
    }
    return 0;
}
