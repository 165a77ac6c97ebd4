#include "print_service.h"

#include "preferences_store.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>

namespace platform {

namespace {

constexpr double kPointsPerInch = 72.0;

QString unreadableDocument() {
    return QStringLiteral("Das Dokument ist kein lesbares PDF.");
}

// "Der Drucker „X“" for a named printer; a file printer has no name.
QString printerPhrase(const QPrinter& printer) {
    const QString name = printer.printerName();
    if (name.isEmpty())
        return QStringLiteral("Der Drucker");
    return QStringLiteral("Der Drucker „%1“").arg(name);
}

// The paper of one PDF page: its own size, portrait or landscape as the page is, no margins.
QPageLayout pageLayoutFor(QSizeF pagePoints) {
    if (!pagePoints.isValid() || pagePoints.isEmpty())
        return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
    const bool landscape = pagePoints.width() > pagePoints.height();
    const QSizeF portrait = landscape ? pagePoints.transposed() : pagePoints;
    // A fuzzy match names standard sizes (A4, A6) so the printer takes them from its own media list.
    const QPageSize size(portrait, QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF());
}

// The resolution a page is rendered at: the printer's, capped, and lowered further so the page image
// stays within its memory budget (4 bytes a pixel).
double renderDpi(QSizeF points, const QPrinter& printer, const PdfPrintOptions& options) {
    const double dpi = qBound(1, printer.resolution(), options.maxRenderDpi);
    const double squareInches = (points.width() / kPointsPerInch) * (points.height() / kPointsPerInch);
    const double budgetDpi = std::sqrt(static_cast<double>(options.maxPageImageBytes) / 4.0 / squareInches);
    return qMax(1.0, qMin(dpi, std::floor(budgetDpi)));
}

// Draws one page over the whole paper. The renderer leaves the paper transparent, so the page is laid
// onto white first: printers and PDF files get an opaque image.
bool drawPage(QPdfDocument& document, int page, QPainter& painter, const QPrinter& printer,
              const PdfPrintOptions& options) {
    const QSizeF points = document.pagePointSize(page);
    const QRectF paper(QPointF(0, 0), printer.paperRect(QPrinter::DevicePixel).size());
    if (points.isEmpty() || paper.isEmpty())
        return false;
    const double dpi = renderDpi(points, printer, options);
    const QSize imageSize(qMax(1, qRound(points.width() * dpi / kPointsPerInch)),
                          qMax(1, qRound(points.height() * dpi / kPointsPerInch)));
    QImage image = document.render(page, imageSize);
    if (image.isNull())
        return false;
    {
        QPainter behind(&image);
        behind.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        behind.fillRect(image.rect(), Qt::white);
    }
    image.convertTo(QImage::Format_RGB32);
    painter.drawImage(paper, image);
    return true;
}

} // namespace

PrintResult printPdfDocument(const QByteArray& pdf, const QString& jobName, QPrinter& printer,
                             PdfPrintOptions options) {
    // A PDF starts with its header within the first kilobyte; anything else (an error page delivered
    // in place of the document) is refused before the renderer sees it.
    if (!pdf.left(1024).contains("%PDF-"))
        return PrintResult::failure(unreadableDocument());
    // The document reads from the buffer for as long as it lives, so the buffer is declared first.
    QBuffer buffer;
    buffer.setData(pdf);
    if (!buffer.open(QIODevice::ReadOnly))
        return PrintResult::failure(unreadableDocument());
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        return PrintResult::failure(unreadableDocument());
    if (document.pageCount() < 1)
        return PrintResult::failure(QStringLiteral("Das Dokument hat keine Seiten."));

    printer.setDocName(jobName);
    printer.setFullPage(true);
    printer.setPageLayout(pageLayoutFor(document.pagePointSize(0)));

    QPainter painter;
    if (!painter.begin(&printer))
        return PrintResult::failure(printerPhrase(printer) +
                                    QStringLiteral(" konnte nicht geöffnet werden."));
    for (int page = 0; page < document.pageCount(); ++page) {
        if (page > 0) {
            printer.setPageLayout(pageLayoutFor(document.pagePointSize(page)));
            if (!printer.newPage()) {
                printer.abort();
                painter.end();
                return PrintResult::failure(printerPhrase(printer) +
                                            QStringLiteral(" hat keine neue Seite begonnen."));
            }
        }
        if (!drawPage(document, page, painter, printer, options)) {
            printer.abort();
            painter.end();
            return PrintResult::failure(
                QStringLiteral("Seite %1 des Dokuments konnte nicht gezeichnet werden.").arg(page + 1));
        }
    }
    painter.end();
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted)
        return PrintResult::failure(printerPhrase(printer) +
                                    QStringLiteral(" hat den Druckauftrag nicht angenommen."));
    return PrintResult::success();
}

// ---------------------------------------------------------------------------------------------------------

SystemPrintService::SystemPrintService(PreferencesStore& preferences)
    : m_preferences(preferences) {}

std::optional<QString> SystemPrintService::rememberedPrinter() const {
    std::optional<QString> name = m_preferences.stringValue(QString::fromLatin1(kPrinterNameKey));
    if (name && name->trimmed().isEmpty())
        return std::nullopt;
    return name;
}

void SystemPrintService::rememberPrinter(const QString& printerName) {
    if (printerName.trimmed().isEmpty())
        m_preferences.remove(QString::fromLatin1(kPrinterNameKey));
    else
        m_preferences.setValue(QString::fromLatin1(kPrinterNameKey), printerName);
}

QString SystemPrintService::printerName() const {
    if (const std::optional<QString> remembered = rememberedPrinter())
        return *remembered;
    return QPrinterInfo::defaultPrinterName();
}

PrintResult SystemPrintService::printPdf(const QByteArray& pdf, const QString& jobName) {
    const std::optional<QString> remembered = rememberedPrinter();
    const QString name = remembered ? *remembered : QPrinterInfo::defaultPrinterName();
    if (name.isEmpty())
        return PrintResult::failure(
            QStringLiteral("Kein Drucker eingerichtet. Bitte einen Standarddrucker einrichten."));
    // A remembered printer that is gone is reported rather than replaced, so an invoice never comes
    // out at another till's printer.
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return PrintResult::failure(QStringLiteral("Der Drucker „%1“ ist nicht verfügbar.").arg(name));
    QPrinter printer(info, QPrinter::HighResolution);
    return printPdfDocument(pdf, jobName, printer);
}

// ---------------------------------------------------------------------------------------------------------

PrintResult RecordingPrintService::printPdf(const QByteArray& pdf, const QString& jobName) {
    m_jobs.append({jobName, pdf});
    if (m_failure)
        return PrintResult::failure(*m_failure);
    return PrintResult::success();
}

} // namespace platform
