#include "navigator.h"

#include "window_services.h"

#include <QApplication>

namespace ui {

Navigator::Navigator(QWidget* parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    hide();
}

Navigator::~Navigator() {
    for (auto& page : m_pages)
        page.result->complete(std::nullopt);
}

Navigator* Navigator::of(const QWidget* context) {
    WindowServices* services = WindowServices::of(context);
    return services ? services->navigator() : nullptr;
}

QWidget* Navigator::topPage() const {
    return m_pages.empty() ? nullptr : m_pages.back().widget.data();
}

Navigator::Result Navigator::push(QWidget* page) {
    auto result = std::make_shared<PendingResult<std::any>>();
    Page entry{page, result, QApplication::focusWidget()};
    if (QWidget* below = topPage())
        below->hide();
    page->setParent(this);
    page->setAutoFillBackground(true);
    page->setGeometry(rect());
    connect(page, &QObject::destroyed, this, [this](QObject* gone) {
        for (std::size_t i = 0; i < m_pages.size(); ++i) {
            if (m_pages[i].widget.isNull() || m_pages[i].widget.data() == gone) {
                while (m_pages.size() > i)
                    removeTop(std::nullopt);
                return;
            }
        }
    });
    m_pages.push_back(entry);
    showTop();
    Q_EMIT depthChanged(depth());
    return result;
}

bool Navigator::pop(const QWidget* widget, std::optional<std::any> result) {
    for (std::size_t i = m_pages.size(); i-- > 0;) {
        const QWidget* page = m_pages[i].widget;
        if (page && (page == widget || page->isAncestorOf(widget))) {
            while (m_pages.size() > i + 1)
                removeTop(std::nullopt);
            removeTop(std::move(result));
            return true;
        }
    }
    return false;
}

void Navigator::popAll() {
    while (!m_pages.empty())
        removeTop(std::nullopt);
}

void Navigator::removeTop(std::optional<std::any> result) {
    Page page = m_pages.back();
    m_pages.pop_back();
    if (page.widget) {
        page.widget->disconnect(this);
        page.widget->hide();
        page.widget->deleteLater();
    }
    page.result->complete(std::move(result));
    showTop();
    Q_EMIT depthChanged(depth());
    if (page.previousFocus && page.previousFocus->isVisible() && page.previousFocus->isEnabled())
        page.previousFocus->setFocus(Qt::OtherFocusReason);
}

void Navigator::showTop() {
    QWidget* top = topPage();
    setVisible(top != nullptr);
    if (!top)
        return;
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    top->setGeometry(rect());
    top->show();
    top->raise();
    if (!top->isAncestorOf(QApplication::focusWidget())) {
        QWidget* w = top;
        do {
            w = w->nextInFocusChain();
            if (w != top && top->isAncestorOf(w) && w->isVisibleTo(top) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        } while (w && w != top);
    }
}

void Navigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (QWidget* top = topPage())
        top->setGeometry(rect());
}

} // namespace ui
