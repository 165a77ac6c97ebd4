#include "spinner.h"

#include "theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace ui {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent)
    , m_color(colors::primary)
    , m_animation(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0);
    m_animation->setEndValue(360);
    m_animation->setDuration(900);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toInt();
        update();
    });
}

void Spinner::setColor(QColor color) {
    m_color = color;
    update();
}

bool Spinner::isSpinning() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, width() / 9.0);
    QPen arc(m_color, pen, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt measures arcs in 1/16 degree, counter-clockwise from three o'clock.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_animation->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    m_animation->stop();
    QWidget::hideEvent(event);
}

} // namespace ui
