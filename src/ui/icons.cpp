#include "icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace ui {

namespace icons {

namespace {

// Where Debian's fonts-material-design-icons-iconfont puts the font.
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/local/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};

bool g_tried = false;
bool g_available = false;

class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(char16_t codepoint, QColor color)
        : m_codepoint(codepoint)
        , m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.38f);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(color);
        painter->setFont(font(qMin(rect.width(), rect.height())));
        painter->drawText(rect, Qt::AlignCenter, glyph(m_codepoint));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(m_codepoint, m_color); }

private:
    char16_t m_codepoint;
    QColor m_color;
};

} // namespace

bool loadFont() {
    if (g_tried)
        return g_available;
    g_tried = true;
    for (const char* path : kFontFiles) {
        if (QFile::exists(QString::fromLatin1(path)) &&
            QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0) {
            g_available = true;
            return true;
        }
    }
    g_available = QFontDatabase::families().contains(QString::fromLatin1(kFontFamily));
    if (!g_available)
        qWarning(
            "Material Icons font not found: icons stay empty (install fonts-material-design-icons-iconfont)");
    return g_available;
}

bool fontAvailable() {
    return loadFont();
}

QFont font(int pixelSize) {
    loadFont();
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(qMax(1, pixelSize));
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QString glyph(char16_t codepoint) {
    return QString(QChar(codepoint));
}

QIcon icon(char16_t codepoint, QColor color) {
    return QIcon(new GlyphIconEngine(codepoint, color));
}

} // namespace icons

IconLabel::IconLabel(char16_t codepoint, int pixelSize, QColor color, QWidget* parent)
    : QLabel(parent)
    , m_codepoint(codepoint) {
    setFont(icons::font(pixelSize));
    setAlignment(Qt::AlignCenter);
    setFixedSize(pixelSize, pixelSize);
    setText(icons::glyph(codepoint));
    setColor(color);
}

void IconLabel::setCodepoint(char16_t codepoint) {
    m_codepoint = codepoint;
    setText(icons::glyph(codepoint));
}

void IconLabel::setColor(QColor color) {
    setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
}

} // namespace ui
