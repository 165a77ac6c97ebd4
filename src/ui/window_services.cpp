#include "window_services.h"

#include "modal_host.h"
#include "navigator.h"
#include "theme.h"
#include "toast_host.h"

namespace ui {

WindowServices::WindowServices(QWidget* parent)
    : QWidget(parent)
    , m_navigator(new Navigator(this))
    , m_modalHost(new ModalHost(this))
    , m_toasts(new ToastHost(this)) {
    setFocusPolicy(Qt::NoFocus);
    connect(m_navigator, &Navigator::depthChanged, this, [this](int depth) {
        // Pages cover the screen; a hidden screen keeps its state and cannot take the focus.
        if (m_content)
            m_content->setVisible(depth == 0);
        raiseOverlays();
    });
}

WindowServices* WindowServices::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* services = qobject_cast<WindowServices*>(const_cast<QWidget*>(w)))
            return services;
    }
    return nullptr;
}

void WindowServices::setContent(QWidget* content) {
    if (m_content == content)
        return;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        m_content->setGeometry(rect());
        m_content->setVisible(m_navigator->depth() == 0);
        m_content->lower();
    }
    raiseOverlays();
}

void WindowServices::closeAll() {
    m_modalHost->closeAll();
    m_navigator->popAll();
}

void WindowServices::raiseOverlays() {
    m_navigator->raise();
    m_modalHost->raise();
    m_toasts->raise();
}

void WindowServices::layoutLayers() {
    if (m_content)
        m_content->setGeometry(rect());
    m_navigator->setGeometry(rect());
    m_modalHost->setGeometry(rect());
    m_toasts->place(rect());
}

void WindowServices::updateTextScale() {
    Theme::setTextScale(Theme::textScaleForWidth(window()->width()));
}

void WindowServices::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTextScale();
    layoutLayers();
}

void WindowServices::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTextScale();
    layoutLayers();
}

} // namespace ui
