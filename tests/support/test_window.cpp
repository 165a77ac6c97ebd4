#include "test_window.h"

#include "ui/modal_host.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/toast_host.h"
#include "ui/window_services.h"

#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

namespace fqtest {

TestWindow::TestWindow(QWidget* content, QSize size)
    : m_services(new ui::WindowServices(this)) {
    ui::Theme::install();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_services);
    resize(size);
    if (content)
        setContent(content);
}

TestWindow::~TestWindow() {
    m_services->closeAll();
    // Let the closed dialogs hand their empty results to whoever awaits them.
    QCoreApplication::processEvents();
}

void TestWindow::setContent(QWidget* content) {
    m_services->setContent(content);
}

QWidget* TestWindow::content() const {
    return m_services->content();
}

bool TestWindow::showAndActivate() {
    show();
    activateWindow();
    return QTest::qWaitForWindowActive(this);
}

ui::ModalHost* TestWindow::modalHost() const {
    return m_services->modalHost();
}

ui::Navigator* TestWindow::navigator() const {
    return m_services->navigator();
}

ui::ToastHost* TestWindow::toasts() const {
    return m_services->toasts();
}

} // namespace fqtest
