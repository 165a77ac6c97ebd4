#include "till/till_display.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QVariantAnimation>

namespace {

constexpr int kBorderWidth = 2;
constexpr int kRadius = 8;

} // namespace

FlashFrame::FlashFrame(std::chrono::milliseconds fade, QWidget* parent)
    : QWidget(parent)
    , m_fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("tillInputRow"));
    m_fade->setDuration(static_cast<int>(fade.count()));
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.value<QColor>();
        updateBorder();
    });
}

void FlashFrame::setBorderColor(const QColor& color) {
    if (color == m_target)
        return;
    m_target = color;
    m_fade->stop();
    m_fade->setStartValue(m_shown);
    m_fade->setEndValue(color);
    m_fade->start();
}

QRegion FlashFrame::borderBand() const {
    const QRect all = rect();
    return QRegion(all).subtracted(
        QRegion(all.adjusted(kBorderBand, kBorderBand, -kBorderBand, -kBorderBand)));
}

void FlashFrame::updateBorder() {
    update(borderBand());
}

void FlashFrame::paintEvent(QPaintEvent* event) {
    // A field inside redrawn (the lookup field emptied on every scan) paints its parent beneath it:
    // the border is drawn only when the band is part of what is painted.
    if (m_shown.alpha() == 0 || !event->region().intersects(borderBand()))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_shown, kBorderWidth));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
}

TotalLabel::TotalLabel(QWidget* parent)
    : QLabel(parent) {}

void TotalLabel::setTotal(const QString& text) {
    if (text == this->text())
        return;
    setText(text);
    fit();
}

void TotalLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

void TotalLabel::fit() {
    const QSize hint = sizeHint();
    if (minimumSize() != hint || maximumSize() != hint)
        setFixedSize(hint);
}
