/*
 * Writes a minimal PDF 1.4 that uses only Helvetica and Helvetica-Bold, with no fonts embedded.
 * toWinAnsi turns text into single-byte WinAnsi codes or gives nullopt, and textWidth measures
 * such bytes with the fonts' advance-width tables. Document gathers one content stream per page
 * through text, fillRect and strokeRect, which take coordinates measured from the page's top and
 * flip them to PDF's bottom-up ones. finish writes the catalog, page tree, fonts, document
 * information, each page with its stream, and then the cross-reference table from byte offsets
 * recorded as it goes. Drawing always goes to the last page, so newPage must come before a page's
 * content.
 */
#include "pdf_writer.h"
#include "../common/clock.h"

#include <QDateTime>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace backend::pdf {

namespace {

// WinAnsiEncoding's codes 0x80-0x9F; 0 where the code is unused.
constexpr char16_t kWinAnsi80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The advance widths of Helvetica and Helvetica-Bold in 1/1000 of the font size, for the WinAnsi codes
// 32-255 (0 for the unused codes, which toWinAnsi never gives).
constexpr unsigned short kWidths[2][224] = {
    {278, 278, 355, 556, 556, 889,  667,  191,  333, 333, 389,  584, 278, 333,  278,  278, 556, 556, 556,
     556, 556, 556, 556, 556, 556,  556,  278,  278, 584, 584,  584, 556, 1015, 667,  667, 722, 722, 667,
     611, 778, 722, 278, 500, 667,  556,  833,  722, 778, 667,  778, 722, 667,  611,  722, 667, 944, 667,
     667, 611, 278, 278, 278, 469,  556,  333,  556, 556, 500,  556, 556, 278,  556,  556, 222, 222, 500,
     222, 833, 556, 556, 556, 556,  333,  500,  278, 556, 500,  722, 500, 500,  500,  334, 260, 334, 584,
     0,   556, 0,   222, 556, 333,  1000, 556,  556, 333, 1000, 667, 333, 1000, 0,    611, 0,   0,   222,
     222, 333, 333, 350, 556, 1000, 333,  1000, 500, 333, 944,  0,   500, 667,  278,  333, 556, 556, 556,
     556, 260, 556, 333, 737, 370,  556,  584,  333, 737, 333,  400, 584, 333,  333,  333, 556, 537, 278,
     333, 333, 365, 556, 834, 834,  834,  611,  667, 667, 667,  667, 667, 667,  1000, 722, 667, 667, 667,
     667, 278, 278, 278, 278, 722,  722,  778,  778, 778, 778,  778, 584, 778,  722,  722, 722, 722, 667,
     667, 611, 556, 556, 556, 556,  556,  556,  889, 500, 556,  556, 556, 556,  278,  278, 278, 278, 556,
     556, 556, 556, 556, 556, 556,  584,  611,  556, 556, 556,  556, 500, 556,  500},
    {278, 333, 474, 556, 556, 889,  722,  238,  333, 333, 389,  584, 278, 333,  278,  278, 556, 556, 556,
     556, 556, 556, 556, 556, 556,  556,  333,  333, 584, 584,  584, 611, 975,  722,  722, 722, 722, 667,
     611, 778, 722, 278, 556, 722,  611,  833,  722, 778, 667,  778, 722, 667,  611,  722, 667, 944, 667,
     667, 611, 333, 278, 333, 584,  556,  333,  556, 611, 556,  611, 556, 333,  611,  611, 278, 278, 556,
     278, 889, 611, 611, 611, 611,  389,  556,  333, 611, 556,  778, 556, 556,  500,  389, 280, 389, 584,
     0,   556, 0,   278, 556, 500,  1000, 556,  556, 333, 1000, 667, 333, 1000, 0,    611, 0,   0,   278,
     278, 500, 500, 350, 556, 1000, 333,  1000, 556, 333, 944,  0,   500, 667,  278,  333, 556, 556, 556,
     556, 280, 556, 333, 737, 370,  556,  584,  333, 737, 333,  400, 584, 333,  333,  333, 611, 556, 278,
     333, 333, 365, 556, 834, 834,  834,  611,  722, 722, 722,  722, 722, 722,  1000, 722, 667, 667, 667,
     667, 278, 278, 278, 278, 722,  722,  778,  778, 778, 778,  778, 584, 778,  722,  722, 722, 722, 667,
     667, 611, 556, 556, 556, 556,  556,  556,  889, 556, 556,  556, 556, 556,  278,  278, 278, 278, 611,
     611, 611, 611, 611, 611, 611,  584,  611,  611, 611, 611,  611, 556, 611,  556},
};

// Numbers in content streams: two decimals at most, no exponent.
void appendNumber(QByteArray& out, double value) {
    // Rounded to hundredths first: 841.886 gives 84189, written 841.89; 12.5 gives 1250, written
    // 12.5; 3 is written 3 with no point. A value that rounds to zero, such as -0.004, gets no
    // minus sign.
    long long hundredths = std::llround(value * 100);
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    // 24 bytes hold every digit of any long long, so to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, hundredths / 100).ptr;
    out.append(digits, end - digits);
    // A fraction of 5 writes .05, keeping the tens digit 0; a fraction of 50 writes .5, dropping
    // the trailing zero.
    const int fraction = static_cast<int>(hundredths % 100);
    if (fraction != 0) {
        out += '.';
        out += static_cast<char>('0' + fraction / 10);
        if (fraction % 10 != 0)
            out += static_cast<char>('0' + fraction % 10);
    }
}

void appendInteger(QByteArray& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// A literal string: parentheses and backslashes escaped, line ends as escapes (a reader would turn a
// bare carriage return into a line feed).
void appendLiteral(QByteArray& out, QByteArrayView bytes) {
    out += '(';
    // Bytes above 127 are copied unchanged; only the two parentheses and the backslash need a
    // backslash in front.
    for (const char c : bytes) {
        switch (c) {
        case '(':
        case ')':
        case '\\':
            out += '\\';
            out += c;
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    out += ')';
}

// A text string of the document information in UTF-16 (with its byte order mark), so any title
// survives.
void appendTextString(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    // FEFF is the byte order mark; each UTF-16 unit follows as four hex digits, big-endian, so Ä
    // becomes 00C4, and a character outside the BMP goes as its two surrogate units.
    out += "<FEFF";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        for (const int shift : {12, 8, 4, 0})
            out += hex[(u >> shift) & 0xF];
    }
    out += '>';
}

} // namespace

std::optional<QByteArray> toWinAnsi(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Printable ASCII and 0xA0 to 0xFF have the same codes in WinAnsi as in Unicode, so they
        // pass unchanged; 0x7F and control characters such as tab or line feed fall through to the
        // table.
        if ((u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF)) {
            out += static_cast<char>(u);
            continue;
        }
        int code = -1;
        for (int i = 0; i < 32; ++i) {
            // The u != 0 test keeps the table's unused zero slots from matching, so U+0000 gives
            // nullopt.
            if (kWinAnsi80[i] == u && u != 0) {
                // A match at index i gives code 0x80 + i; U+20AC sits at index 0 and becomes 0x80.
                code = 0x80 + i;
                break;
            }
        }
        // One character without a WinAnsi code fails the whole text, not just that character.
        if (code < 0)
            return std::nullopt;
        out += static_cast<char>(code);
    }
    return out;
}

double textWidth(Font font, double size, QByteArrayView winAnsi) {
    // Bold uses the second row of widths; every other font uses the first.
    const unsigned short* widths = kWidths[font == Font::Bold ? 1 : 0];
    long units = 0;
    for (const char c : winAnsi) {
        const unsigned char code = static_cast<unsigned char>(c);
        // The table starts at code 32, so lower codes have no entry and add no width.
        if (code >= 32)
            units += widths[code - 32];
    }
    // The widths are in thousandths of the font size: a total of 2500 units at 10 pt gives 25 pt.
    return static_cast<double>(units) * size / 1000.0;
}

void Document::newPage() {
    m_pages.emplace_back();
    m_pages.back().reserve(8192);
}

QByteArray& Document::page() {
    // Drawing before any newPage call starts page one here.
    if (m_pages.empty())
        newPage();
    return m_pages.back();
}

void Document::text(double x, double baseline, Font font, double size, QByteArrayView winAnsi) {
    QByteArray& out = page();
    // /F1 and /F2 are the names finish gives objects 3 and 4, Helvetica and Helvetica-Bold, in
    // each page's resources.
    out += font == Font::Bold ? "BT /F2 " : "BT /F1 ";
    appendNumber(out, size);
    out += " Tf ";
    appendNumber(out, x);
    out += ' ';
    // Callers measure from the top and PDF from the bottom, so the baseline is flipped; since BT
    // resets the text position, Td moves from the page's origin every time.
    appendNumber(out, kPageHeight - baseline);
    out += " Td ";
    appendLiteral(out, winAnsi);
    out += " Tj ET\n";
}

void Document::fillRect(double x, double top, double width, double height, double gray) {
    QByteArray& out = page();
    // q and Q confine the gray fill to this rectangle, so later text keeps the default black.
    out += "q ";
    appendNumber(out, gray);
    out += " g ";
    appendNumber(out, x);
    out += ' ';
    // re takes the lower-left corner: a rectangle with top 100 and height 20 starts at kPageHeight
    // - 120.
    appendNumber(out, kPageHeight - top - height);
    out += ' ';
    appendNumber(out, width);
    out += ' ';
    appendNumber(out, height);
    out += " re f Q\n";
}

void Document::strokeRect(double x, double top, double width, double height, double gray, double lineWidth) {
    QByteArray& out = page();
    out += "q ";
    appendNumber(out, gray);
    // G sets the stroke gray and w the line width; Q restores both afterwards.
    out += " G ";
    appendNumber(out, lineWidth);
    out += " w ";
    appendNumber(out, x);
    out += ' ';
    appendNumber(out, kPageHeight - top - height);
    out += ' ';
    appendNumber(out, width);
    out += ' ';
    appendNumber(out, height);
    out += " re S Q\n";
}

QByteArray Document::finish(const QString& title, const QString& creator) const {
    static const QByteArray empty;
    // A document with no pages still gets one page, with the empty stream below.
    const int pages = qMax(1, pageCount());
    // 1 catalog, 2 page tree, 3 and 4 the fonts, 5 the document information, then each page and its
    // content stream.
    const int objects = 5 + 2 * pages;
    // Index 0 is left unused to match the free entry of the cross-reference table; three pages
    // give 11 objects, with pages 6, 8 and 10 and their streams 7, 9 and 11.
    std::vector<qsizetype> offsets(objects + 1, 0);

    // Only an estimate for reserve: 1 KiB for the fixed objects plus 256 bytes of dictionary per
    // page.
    qsizetype size = 1024;
    for (const QByteArray& content : m_pages)
        size += content.size() + 256;
    QByteArray out;
    out.reserve(size);
    // The second line's bytes above 127 mark the file as binary for programs that carry it.
    out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const auto begin = [&](int object) {
        // Each object's byte offset is recorded as it starts, because the cross-reference table
        // needs it exactly.
        offsets[object] = out.size();
        appendInteger(out, object);
        out += " 0 obj\n";
    };

    begin(1);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin(2);
    out += "<< /Type /Pages /Kids [";
    for (int i = 0; i < pages; ++i) {
        out += ' ';
        // Page i is object 6 + 2i, the same numbering the page loop below uses.
        appendInteger(out, 6 + 2 * i);
        out += " 0 R";
    }
    out += " ] /Count ";
    appendInteger(out, pages);
    out += " >>\nendobj\n";
    begin(3);
    out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n";
    begin(4);
    out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n";
    begin(5);
    out += "<< /Title ";
    appendTextString(out, title);
    out += " /Creator ";
    appendTextString(out, creator);
    // The creator is written as the Producer as well.
    out += " /Producer ";
    appendTextString(out, creator);
    out += " /CreationDate (D:";
    // The time is taken in UTC, which is what the trailing Z marks.
    out += Clock::nowUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    out += "Z) >>\nendobj\n";

    for (int i = 0; i < pages; ++i) {
        // Pages past pageCount only happen for the single page of an empty document, which gets
        // the empty stream.
        const QByteArray& content = i < pageCount() ? m_pages[static_cast<size_t>(i)] : empty;
        begin(6 + 2 * i);
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
        appendNumber(out, kPageWidth);
        out += ' ';
        appendNumber(out, kPageHeight);
        out += "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> /ProcSet [/PDF /Text] >> /Contents ";
        appendInteger(out, 7 + 2 * i);
        out += " 0 R >>\nendobj\n";
        begin(7 + 2 * i);
        out += "<< /Length ";
        // Length counts only the content's bytes; the line end before endstream lies outside it.
        appendInteger(out, content.size());
        out += " >>\nstream\n";
        out += content;
        out += "\nendstream\nendobj\n";
    }

    // The cross-reference table: every entry exactly 20 bytes.
    const qsizetype xref = out.size();
    out += "xref\n0 ";
    appendInteger(out, objects + 1);
    out += "\n0000000000 65535 f \n";
    for (int object = 1; object <= objects; ++object) {
        char entry[21];
        // Ten-digit offset, space, five-digit generation, space, n, space, line feed make 20
        // bytes; the 21-byte buffer also holds snprintf's terminating NUL, which is not appended.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offsets[object]));
        out.append(entry, 20);
    }
    out += "trailer\n<< /Size ";
    appendInteger(out, objects + 1);
    // startxref gives the offset of the xref keyword, and /Size counts object 0 as well.
    out += " /Root 1 0 R /Info 5 0 R >>\nstartxref\n";
    appendInteger(out, xref);
    out += "\n%%EOF\n";
    return out;
}

} // namespace backend::pdf
