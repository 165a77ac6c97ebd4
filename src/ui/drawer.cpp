#include "drawer.h"

#include "theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ui {

Drawer::Drawer(QWidget* parent)
    : QWidget(parent)
    , m_panel(new QWidget(this)) {
    Theme::setSurface(m_panel, Surface::Drawer);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    parent->installEventFilter(this);
    hide();
}

void Drawer::setContent(QWidget* content) {
    delete m_content;
    m_content = content;
    if (m_content)
        m_panel->layout()->addWidget(m_content);
}

QWidget* Drawer::takeContent() {
    QWidget* content = m_content;
    if (content) {
        m_panel->layout()->removeWidget(content);
        content->setParent(nullptr);
    }
    m_content = nullptr;
    return content;
}

void Drawer::open() {
    if (m_open)
        return;
    m_open = true;
    m_previousFocus = QApplication::focusWidget();
    layoutPanel();
    show();
    raise();
    if (m_content) {
        QWidget* w = m_content;
        do {
            w = w->nextInFocusChain();
            if (m_content->isAncestorOf(w) && w->isVisibleTo(m_content) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::PopupFocusReason);
                break;
            }
        } while (w && w != m_content);
    }
    Q_EMIT openChanged(true);
}

void Drawer::close() {
    if (!m_open)
        return;
    m_open = false;
    hide();
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    Q_EMIT openChanged(false);
}

void Drawer::layoutPanel() {
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    // The drawer leaves at least a strip of the screen visible to click on.
    m_panel->setGeometry(0, 0, qMin(kWidth, qMax(0, width() - 56)), height());
}

bool Drawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_open)
        layoutPanel();
    return QWidget::eventFilter(watched, event);
}

void Drawer::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void Drawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Drawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors::scrim));
}

} // namespace ui
