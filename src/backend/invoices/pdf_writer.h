#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace backend::pdf {

// The two standard fonts a PDF viewer brings along (Helvetica and its bold face): a document that uses
// them embeds no font, so writing one costs no font work at all.
enum class Font { Regular, Bold };

// Text in WinAnsiEncoding, the standard fonts' encoding: Latin-1 with the German letters, the euro
// sign, typographic quotes and dashes. std::nullopt when a character has no code there (Cyrillic,
// emoji, control characters).
std::optional<QByteArray> toWinAnsi(const QString& text);

// The width of WinAnsi text in points, from the fonts' standard metrics (the same every viewer lays the
// standard fonts out with; no kerning).
double textWidth(Font font, double size, QByteArrayView winAnsi);

// A PDF 1.4 document of A4 pages drawn in text, filled and outlined rectangles, written straight into
// content streams. Coordinates are points from the page's top left corner.
class Document final {
public:
    static constexpr double kPageWidth = 595.2756;  // 210 mm
    static constexpr double kPageHeight = 841.8898; // 297 mm

    // Starts the next page; drawing goes to it.
    void newPage();
    int pageCount() const { return static_cast<int>(m_pages.size()); }

    // WinAnsi text (toWinAnsi) with its baseline's left end at x, baseline.
    void text(double x, double baseline, Font font, double size, QByteArrayView winAnsi);
    // gray: 0 black to 1 white.
    void fillRect(double x, double top, double width, double height, double gray);
    void strokeRect(double x, double top, double width, double height, double gray, double lineWidth);

    // The whole file: the pages, the fonts, the title and creator in the document information.
    QByteArray finish(const QString& title, const QString& creator) const;

private:
    QByteArray& page();

    std::vector<QByteArray> m_pages; // content streams
};

} // namespace backend::pdf
