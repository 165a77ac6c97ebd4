/*
 * Turns an invoice into PDF bytes along two paths. render() first asks InvoiceLayout for its
 * standard-font PDF built from the invoice's InvoiceContent. Only when that gives nothing does it
 * fall back to html() fed into renderHtml(). html() escapes each text of InvoiceContent into Qt
 * rich-text HTML, and the small helpers build the bordered tables' rows. renderHtml() lays that
 * HTML out once on a QPdfWriter and paints it page by page with a page number, throwing when there
 * is no QGuiApplication or the bytes do not start with a PDF header.
 */
#include "invoice_pdf.h"

#include "invoice_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QTextDocument>
#include <QTextFrame>
#include <stdexcept>

namespace backend {

namespace {

// Each text from InvoiceContent goes through here, so characters such as < or & in a name show as
// text instead of being read as markup.
QString esc(const QString& text) {
    return text.toHtmlEscaped();
}

// With right set the cell gets align="right"; otherwise it has no align attribute and keeps the
// default.
QString cell(const QString& tag, const QString& html, bool right) {
    return right ? QStringLiteral("<%1 align=\"right\">%2</%1>").arg(tag, html)
                 : QStringLiteral("<%1>%2</%1>").arg(tag, html);
}

// A table's rows; the first columns left-aligned, the others right-aligned.
QString rows(const std::vector<QStringList>& table, int leftColumns) {
    QString out;
    for (const QStringList& cells : table) {
        out += QStringLiteral("<tr>");
        // With leftColumns 2 and a row of five cells, cells 0 and 1 stay left and cells 2 to 4 go
        // right; a row shorter than leftColumns is all left.
        for (int i = 0; i < cells.size(); ++i)
            out += cell(QStringLiteral("td"), esc(cells[i]), i >= leftColumns);
        out += QStringLiteral("</tr>");
    }
    return out;
}

QString headerRow(const QStringList& header, int leftColumns) {
    QString out = QStringLiteral("<tr style=\"background-color:#eeeeee\">");
    // Header cells on the left get an explicit align="left" instead of relying on the th default.
    for (int i = 0; i < header.size(); ++i)
        out += i < leftColumns ? QStringLiteral("<th align=\"left\">%1</th>").arg(esc(header[i]))
                               : cell(QStringLiteral("th"), esc(header[i]), true);
    return out + QStringLiteral("</tr>");
}

} // namespace

QString InvoicePdf::html(const InvoiceDocument& invoice) {
    const InvoiceContent c = InvoiceContent::of(invoice);
    QString h;
    h += QStringLiteral("<html><body>");

    h += QStringLiteral("<p><span style=\"font-size:14pt; font-weight:bold\">%1</span>").arg(esc(c.shopName));
    for (const QString& line : c.shopLines)
        h += QStringLiteral("<br>%1").arg(esc(line));
    h += QStringLiteral("</p>");

    // The first customer line opens the paragraph and each later one follows a line break.
    for (qsizetype i = 0; i < c.customerLines.size(); ++i)
        h += (i == 0 ? QStringLiteral("<p>") : QStringLiteral("<br>")) + esc(c.customerLines[i]);
    h += QStringLiteral("</p>");

    h += QStringLiteral("<p><span style=\"font-size:16pt; font-weight:bold\">%1</span></p>")
             .arg(esc(c.heading));
    h += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">");
    for (const auto& [label, value] : c.facts)
        h += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(esc(label), esc(value));
    h += QStringLiteral("</table><br>");

    const QString bordered = QStringLiteral("border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                                            "style=\"border-collapse:collapse; border-color:#999999\"");
    h += QStringLiteral("<table width=\"100%\" %1>").arg(bordered);
    // Lines table: the first two columns are left-aligned, the amounts right-aligned.
    h += headerRow(c.lineHeader, 2) + rows(c.lineRows, 2);
    h += QStringLiteral("</table><br>");

    h += QStringLiteral("<table width=\"55%\" %1>").arg(bordered);
    // VAT table: only the rate column is left-aligned.
    h += headerRow(c.vatHeader, 1) + rows(c.vatRows, 1);
    // vatSum is read by index and needs at least four entries; the label and the last amount are
    // bold, the middle two plain, and all amounts right-aligned.
    h += QStringLiteral("<tr><td><b>%1</b></td>").arg(esc(c.vatSum[0])) +
         cell(QStringLiteral("td"), esc(c.vatSum[1]), true) +
         cell(QStringLiteral("td"), esc(c.vatSum[2]), true) +
         cell(QStringLiteral("td"), QStringLiteral("<b>%1</b>").arg(esc(c.vatSum[3])), true) +
         QStringLiteral("</tr>");
    h += QStringLiteral("</table>");

    h +=
        QStringLiteral("<p><span style=\"font-size:12pt; font-weight:bold\">%1</span></p>").arg(esc(c.total));

    h += QStringLiteral("<p style=\"font-size:7pt\"><b>%1</b>").arg(esc(c.tssHeading));
    for (const QString& line : c.tssLines)
        h += QStringLiteral("<br>%1").arg(esc(line));
    h += QStringLiteral("</p>");

    // An empty footer leaves out its paragraph entirely.
    if (!c.footer.isEmpty())
        h += QStringLiteral("<p>%1</p>").arg(esc(c.footer));
    h += QStringLiteral("</body></html>");
    return h;
}

QString InvoicePdf::title(const InvoiceDocument& invoice) {
    return QStringLiteral("Rechnung %1").arg(invoice.number);
}

QByteArray InvoicePdf::render(const InvoiceDocument& invoice) {
    const QString pdfTitle = title(invoice);
    // Most invoices return here; only one whose text the standard fonts cannot show takes the HTML
    // path, which alone needs a QGuiApplication.
    if (std::optional<QByteArray> pdf = InvoiceLayout::render(InvoiceContent::of(invoice), pdfTitle))
        return *std::move(pdf);
    return renderHtml(html(invoice), pdfTitle);
}

QByteArray InvoicePdf::renderHtml(const QString& html, const QString& title) {
    // qobject_cast also gives null when no application exists at all, so both cases throw before
    // any layout starts.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("invoice PDFs need a QGuiApplication");
    QByteArray bytes;
    {
        // The buffer and writer live in this block, so they are gone before the bytes are checked
        // below.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // A4 portrait with 18 mm left and right and 15 mm top and bottom.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter));
        // At 300 dpi, writer.width(), writer.height() and every position below are in 300-dpi
        // device pixels.
        writer.setResolution(300);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("fennaquist-backend"));

        QTextDocument document;
        // Laid out once, for the page: laid out for the screen first and then copied and laid out
        // again for the page (as QTextDocument::print does), it costs twice.
        document.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(9);
        // Hinting fits glyphs to a screen's pixel grid; a PDF has none, and it costs most of the time.
        font.setHintingPreference(QFont::PreferNoHinting);
        document.setDefaultFont(font);
        document.setHtml(html);

        // The page as the invoices have always been laid out (as QTextDocument::print lays out a
        // document without a page size): 2 cm around the text inside the page's margins, given in
        // the screen's units and scaled to the page by the layout, the page number below the text
        // at the right, the text black.
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen 100 dpi is assumed.
        const qreal sourceDpi = screen ? qRound(screen->logicalDotsPerInchY()) : 100;
        // Two centimetres in screen units, truncated: at 96 dpi 2 / 2.54 × 96 ≈ 75.6 gives 75; at
        // 100 dpi it gives 78.
        const int sourceMargin = static_cast<int>((2 / 2.54) * sourceDpi);
        QTextFrameFormat frame = document.rootFrame()->frameFormat();
        frame.setMargin(sourceMargin);
        document.rootFrame()->setFrameFormat(frame);
        const QSizeF page(writer.width(), writer.height());
        document.setPageSize(page);
        // At 96 dpi the scale is 300 / 96 = 3.125, so a 75-unit margin is about 234 device pixels
        // on the page.
        const qreal scaleX = writer.logicalDpiX() / sourceDpi;
        const qreal scaleY = writer.logicalDpiY() / sourceDpi;
        // The number's right edge lines up with the text's right edge; its baseline lies one font
        // ascent plus 5 pt (about 21 pixels at 300 dpi) below where the bottom margin begins.
        const QPointF pageNumberAt(page.width() - sourceMargin * scaleX,
                                   page.height() - sourceMargin * scaleY +
                                       QFontMetrics(document.defaultFont(), &writer).ascent() +
                                       5 * writer.logicalDpiY() / 72.0);

        QPainter painter(&writer);
        // pageCount depends on the page size set above, so it must come after setPageSize.
        const int pages = document.pageCount();
        for (int index = 0; index < pages; ++index) {
            if (index > 0)
                writer.newPage();
            // The laid-out document is one tall strip; page index shows the slice starting at
            // index × page height, moved up to the page's top and clipped so that neighbouring
            // pages' lines do not show.
            const QRectF view(0, index * page.height(), page.width(), page.height());
            painter.save();
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = view;
            // Text is drawn black whatever the default palette holds.
            context.palette.setColor(QPalette::Text, Qt::black);
            document.documentLayout()->draw(&painter, context);
            // Clipping is off so the number can draw outside the slice; its y adds view.top() back
            // because the painter is still translated.
            painter.setClipping(false);
            painter.setFont(document.defaultFont());
            const QString number = QString::number(index + 1);
            // The advance is subtracted, so "12" ends at the same x as "3".
            painter.drawText(qRound(pageNumberAt.x() - painter.fontMetrics().horizontalAdvance(number)),
                             qRound(pageNumberAt.y() + view.top()), number);
            // Restoring drops this page's translation and clip before the next page.
            painter.restore();
        }
        painter.end();
    }
    // Anything that does not start with a PDF header is thrown instead of returned.
    if (!bytes.startsWith("%PDF-"))
        throw std::runtime_error("the invoice PDF could not be written");
    return bytes;
}

} // namespace backend
