#include "invoice_layout.h"

#include "pdf_writer.h"

#include <algorithm>
#include <cmath>

namespace backend {

namespace {

using pdf::Font;

// The text area: 38 mm from the page's sides, 35 mm from its top and bottom, as the invoices have
// always been laid out.
constexpr double kMm = 72.0 / 25.4;
constexpr double kLeft = 38 * kMm;
constexpr double kRight = pdf::Document::kPageWidth - 38 * kMm;
constexpr double kWidth = kRight - kLeft;
constexpr double kTop = 35 * kMm;
constexpr double kBottom = pdf::Document::kPageHeight - 35 * kMm;

constexpr double kBody = 9;   // points
constexpr double kSmall = 7;  // the fiscal device's data
constexpr double kGap = 9;    // between paragraphs
constexpr double kBreak = 12; // after a table
constexpr double kLineGray = 0.6;
constexpr double kHeaderGray = 0.933;
constexpr double kLineWidth = 0.5;
constexpr double kAmountSpace = 8; // beside the widest amount of a column

double lineHeight(double size) {
    return 1.2 * size;
}

// The baseline of a line whose box starts at top: the font's ascender and descender centred in it.
double baselineOf(double top, double size) {
    return top + 0.856 * size;
}

// HTML's white space: runs of spaces, tabs and line ends are one space, none at either end; soft
// hyphens are not shown.
QString collapsed(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v') {
            space = !out.isEmpty();
            continue;
        }
        if (u == 0x00AD)
            continue;
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c;
    }
    return out;
}

// Wraps text to lines no wider than width: at spaces, and a word wider than a line at any letter.
// Empty text is one empty line.
std::vector<QByteArray> wrapped(const QByteArray& text, Font font, double size, double width) {
    std::vector<QByteArray> lines;
    if (pdf::textWidth(font, size, text) <= width) {
        lines.push_back(text);
        return lines;
    }
    QByteArray line;
    const auto breakLongLine = [&] {
        while (pdf::textWidth(font, size, line) > width && line.size() > 1) {
            qsizetype fits = 1;
            while (fits < line.size() &&
                   pdf::textWidth(font, size, QByteArrayView(line).first(fits + 1)) <= width)
                ++fits;
            lines.push_back(line.first(fits));
            line.remove(0, fits);
        }
    };
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(' ', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView word = QByteArrayView(text).sliced(start, end - start);
        if (line.isEmpty()) {
            line = word.toByteArray();
        } else {
            const QByteArray candidate = line + ' ' + word.toByteArray();
            if (pdf::textWidth(font, size, candidate) <= width) {
                line = candidate;
            } else {
                lines.push_back(line);
                line = word.toByteArray();
            }
        }
        breakLongLine();
        start = end + 1;
    }
    lines.push_back(line);
    return lines;
}

struct Cell {
    QByteArray text;
    Font font = Font::Regular;
};
using Row = std::vector<Cell>;

struct Column {
    double width = 0;
    bool right = false;
};

struct Table {
    std::vector<Column> columns;
    Row header; // empty: none
    std::vector<Row> rows;
    double padding = 3;
    bool bordered = true;

    double width() const {
        double sum = 0;
        for (const Column& c : columns)
            sum += c.width;
        return sum;
    }
};

// The widest text of a column plus its padding.
double naturalWidth(const Table& table, size_t column) {
    double widest = 0;
    if (!table.header.empty())
        widest = pdf::textWidth(table.header[column].font, kBody, table.header[column].text);
    for (const Row& row : table.rows)
        widest = std::max(widest, pdf::textWidth(row[column].font, kBody, row[column].text));
    return widest + 2 * table.padding;
}

// Pages, the cursor on them and what is drawn where.
class Pages {
public:
    Pages() { newPage(); }

    // Moves on to the next page unless the next height fits on this one (or this one is still
    // empty: what is taller than a page starts at its top).
    void need(double height) {
        if (m_y + height > kBottom && m_y > kTop)
            newPage();
    }
    void skip(double height) { m_y += height; }

    void paragraph(const QByteArray& text, Font font, double size) {
        for (const QByteArray& line : wrapped(text, font, size, kWidth)) {
            need(lineHeight(size));
            m_doc.text(kLeft, baselineOf(m_y, size), font, size, line);
            m_y += lineHeight(size);
        }
    }

    double height(const Table& table) const {
        double sum = table.header.empty() ? 0 : laidOut(table, table.header).height;
        for (const Row& row : table.rows)
            sum += laidOut(table, row).height;
        return sum;
    }

    // The rows; a row that does not fit moves to the next page, and the header goes with it.
    void table(const Table& table, double x) {
        const LaidOutRow header = table.header.empty() ? LaidOutRow() : laidOut(table, table.header);
        if (table.rows.empty() && !table.header.empty()) {
            need(header.height);
            draw(table, header, x, true);
        }
        for (size_t i = 0; i < table.rows.size(); ++i) {
            const LaidOutRow row = laidOut(table, table.rows[i], i);
            const bool headerHere = i == 0 || m_y + row.height > kBottom;
            if (headerHere) {
                need(header.height + row.height);
                if (!table.header.empty())
                    draw(table, header, x, true);
            }
            draw(table, row, x, false);
        }
    }

    QByteArray finish(const QString& title) {
        numberPage();
        return m_doc.finish(title, QStringLiteral("fennaquist-backend"));
    }

private:
    struct LaidOutRow {
        std::vector<std::vector<QByteArray>> cells; // each cell's lines
        double height = 0;
        size_t index = 0; // of the table's rows
    };

    LaidOutRow laidOut(const Table& table, const Row& row, size_t index = 0) const {
        // A row is cut to what a page holds below the header.
        const int maxLines = static_cast<int>(
            std::floor((kBottom - kTop - 2 * (lineHeight(kBody) + 2 * table.padding)) / lineHeight(kBody)));
        LaidOutRow out;
        out.index = index;
        size_t lines = 1;
        for (size_t c = 0; c < row.size(); ++c) {
            std::vector<QByteArray> cell =
                wrapped(row[c].text, row[c].font, kBody, table.columns[c].width - 2 * table.padding);
            if (cell.size() > static_cast<size_t>(maxLines))
                cell.resize(static_cast<size_t>(maxLines));
            lines = std::max(lines, cell.size());
            out.cells.push_back(std::move(cell));
        }
        out.height = static_cast<double>(lines) * lineHeight(kBody) + 2 * table.padding;
        return out;
    }

    void draw(const Table& table, const LaidOutRow& row, double x, bool header) {
        const Row& cells = header ? table.header : table.rows[row.index];
        if (header)
            m_doc.fillRect(x, m_y, table.width(), row.height, kHeaderGray);
        double cellX = x;
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const Column& column = table.columns[c];
            double top = m_y + table.padding;
            for (const QByteArray& line : row.cells[c]) {
                if (!line.isEmpty()) {
                    const double lineX = column.right ? cellX + column.width - table.padding -
                                                            pdf::textWidth(cells[c].font, kBody, line)
                                                      : cellX + table.padding;
                    m_doc.text(lineX, baselineOf(top, kBody), cells[c].font, kBody, line);
                }
                top += lineHeight(kBody);
            }
            if (table.bordered)
                m_doc.strokeRect(cellX, m_y, column.width, row.height, kLineGray, kLineWidth);
            cellX += column.width;
        }
        m_y += row.height;
    }

    void newPage() {
        if (m_doc.pageCount() > 0)
            numberPage();
        m_doc.newPage();
        m_y = kTop;
    }

    // Below the text area at the right, as the invoices have always numbered their pages; drawn last,
    // so that a reader's text of the page ends with it.
    void numberPage() {
        const QByteArray number = QByteArray::number(m_doc.pageCount());
        m_doc.text(kRight - pdf::textWidth(Font::Regular, kBody, number), kBottom + 0.718 * kBody + 5,
                   Font::Regular, kBody, number);
    }

    pdf::Document m_doc;
    double m_y = kTop;
};

// The content's texts in WinAnsi, white space collapsed; the first text that has no code there fails
// the whole invoice.
class Encoder {
public:
    QByteArray operator()(const QString& text) {
        std::optional<QByteArray> bytes = pdf::toWinAnsi(collapsed(text));
        if (!bytes) {
            m_failed = true;
            return QByteArray();
        }
        return *std::move(bytes);
    }
    Row row(const QStringList& texts, Font font = Font::Regular) {
        Row out;
        for (const QString& text : texts)
            out.push_back(Cell{(*this)(text), font});
        return out;
    }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

} // namespace

std::optional<QByteArray> InvoiceLayout::render(const InvoiceContent& content, const QString& title) {
    Encoder encode;
    const QByteArray shopName = encode(content.shopName);
    std::vector<QByteArray> shopLines;
    for (const QString& line : content.shopLines)
        shopLines.push_back(encode(line));
    std::vector<QByteArray> customerLines;
    for (const QString& line : content.customerLines)
        customerLines.push_back(encode(line));
    const QByteArray heading = encode(content.heading);

    Table facts;
    facts.padding = 2;
    facts.bordered = false;
    for (const auto& [label, value] : content.facts)
        facts.rows.push_back(Row{Cell{encode(label)}, Cell{encode(value)}});

    Table lines;
    lines.header = encode.row(content.lineHeader, Font::Bold);
    for (const QStringList& row : content.lineRows)
        lines.rows.push_back(encode.row(row));

    Table vat;
    vat.header = encode.row(content.vatHeader, Font::Bold);
    for (const QStringList& row : content.vatRows)
        vat.rows.push_back(encode.row(row));
    Row sum = encode.row(content.vatSum);
    sum.front().font = Font::Bold;
    sum.back().font = Font::Bold;
    vat.rows.push_back(std::move(sum));

    const QByteArray total = encode(content.total);
    const QByteArray tssHeading = encode(content.tssHeading);
    std::vector<QByteArray> tssLines;
    for (const QString& line : content.tssLines)
        tssLines.push_back(encode(line));
    const QByteArray footer = encode(content.footer);
    if (encode.failed())
        return std::nullopt;

    // Columns: the labels take what the others leave; a column of amounts is as wide as its widest
    // text and some space, up to a share of the line.
    const auto columns = [](Table& table, int leftColumns, double share) {
        for (size_t c = 0; c < table.header.size(); ++c)
            table.columns.push_back(Column{std::min(naturalWidth(table, c) + kAmountSpace, share * kWidth),
                                           static_cast<int>(c) >= leftColumns});
    };
    const double labelWidth = std::min(naturalWidth(facts, 0), 0.5 * kWidth);
    facts.columns = {Column{labelWidth, false}, Column{kWidth - labelWidth, false}};

    columns(lines, 2, 0.15);
    lines.columns[0].width = std::min(naturalWidth(lines, 0), 0.1 * kWidth);
    lines.columns[1].width = 0;
    lines.columns[1].width = kWidth - lines.width();

    columns(vat, 1, 0.25);
    vat.columns[0].width = 0;
    const double amounts = vat.width();
    // 55 % of the line, wider where the amounts need it.
    vat.columns[0].width =
        std::max(0.55 * kWidth, std::min(kWidth, naturalWidth(vat, 0) + amounts)) - amounts;

    Pages pages;
    pages.paragraph(shopName, Font::Bold, 14);
    for (const QByteArray& line : shopLines)
        pages.paragraph(line, Font::Regular, kBody);
    pages.skip(kGap);

    if (std::any_of(customerLines.begin(), customerLines.end(),
                    [](const QByteArray& l) { return !l.isEmpty(); })) {
        for (const QByteArray& line : customerLines)
            pages.paragraph(line, Font::Regular, kBody);
        pages.skip(kGap);
    }

    // The heading stays with the facts below it.
    pages.need(lineHeight(16) + 2 + pages.height(facts));
    pages.paragraph(heading, Font::Bold, 16);
    pages.skip(2);
    pages.table(facts, kLeft - facts.padding);
    pages.skip(kBreak);

    pages.table(lines, kLeft);
    pages.skip(kBreak);

    // The VAT table and the total stay together where a page holds them.
    pages.need(pages.height(vat) + kGap + lineHeight(12));
    pages.table(vat, kLeft);
    pages.skip(kGap);
    pages.paragraph(total, Font::Bold, 12);
    pages.skip(kGap);

    pages.need(lineHeight(kSmall) * static_cast<double>(1 + tssLines.size()));
    pages.paragraph(tssHeading, Font::Bold, kSmall);
    for (const QByteArray& line : tssLines)
        pages.paragraph(line, Font::Regular, kSmall);

    if (!footer.isEmpty()) {
        pages.skip(kGap);
        pages.paragraph(footer, Font::Regular, kBody);
    }
    return pages.finish(title);
}

} // namespace backend
