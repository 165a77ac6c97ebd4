#include "toast_host.h"

#include "icons.h"
#include "theme.h"
#include "window_services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace ui {

ToastHost::ToastHost(QWidget* parent)
    : QWidget(parent)
    , m_bar(new QFrame(this))
    , m_icon(new IconLabel(icons::error, 24, QColor(colors::onError), m_bar))
    , m_text(new QLabel(m_bar))
    , m_timer(new QTimer(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_bar);
    auto* layout = new QHBoxLayout(m_bar);
    layout->setContentsMargins(16, 14, 16, 14);
    // The error icon and the message are 12 px apart; the message takes the rest of the width.
    layout->setSpacing(12);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDurationMs);
    connect(m_timer, &QTimer::timeout, this, &ToastHost::hideToast);
    hide();
}

ToastHost* ToastHost::of(const QWidget* context) {
    WindowServices* services = WindowServices::of(context);
    return services ? services->toasts() : nullptr;
}

void ToastHost::showToast(ToastKind kind, const QString& text) {
    m_kind = kind;
    m_text->setText(text);
    m_icon->setVisible(kind == ToastKind::Error);
    Theme::setSurface(m_bar, kind == ToastKind::Error ? Surface::ErrorToast : Surface::Toast);
    m_text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;")
            .arg(QColor(kind == ToastKind::Error ? colors::onError : colors::inverseOnSurface).name()));
    show();
    raise();
    place(m_area);
    m_timer->start();
    Q_EMIT toastShown(text, kind);
}

void ToastHost::hideToast() {
    m_timer->stop();
    hide();
}

bool ToastHost::isShowing() const {
    return isVisibleTo(parentWidget());
}

QString ToastHost::text() const {
    return isShowing() ? m_text->text() : QString();
}

int ToastHost::remainingMs() const {
    return m_timer->isActive() ? m_timer->remainingTime() : 0;
}

int ToastHost::durationMs() const {
    return m_timer->interval();
}

void ToastHost::place(const QRect& area) {
    m_area = area;
    if (area.isEmpty())
        return;
    const int width = qMin(kMaxWidth, area.width() - 2 * kMargin);
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    QRect bar(area.x() + (area.width() - width) / 2, area.bottom() - kMargin - height + 1, width, height);
    if (m_keepClear && m_keepClear->isVisible() && parentWidget()) {
        const QRect clear(m_keepClear->mapTo(parentWidget(), QPoint(0, 0)), m_keepClear->size());
        if (bar.intersects(clear))
            bar.moveBottom(clear.top() - kMargin);
    }
    setGeometry(bar);
}

void ToastHost::keepClear(QWidget* widget) {
    m_keepClear = widget;
    if (isShowing())
        place(m_area);
}

} // namespace ui
