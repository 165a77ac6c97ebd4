#pragma once

#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QWidget>
#include <exception>
#include <optional>
#include <type_traits>

namespace ui {
class ModalHost;
class Navigator;
class ToastHost;
class WindowServices;
} // namespace ui

namespace fqtest {

// A window with the services of the real one (modal host, navigator, toasts, text scale) around one
// widget under test. Shown and active after show(); closes open dialogs and pages when destroyed.
class TestWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestWindow)

public:
    explicit TestWindow(QWidget* content = nullptr, QSize size = QSize(1280, 800));
    ~TestWindow() override;

    void setContent(QWidget* content);
    QWidget* content() const;

    // Shows the window and waits until it is active (keyboard focus works from then on).
    bool showAndActivate();

    ui::WindowServices* services() const { return m_services; }
    ui::ModalHost* modalHost() const;
    ui::Navigator* navigator() const;
    ui::ToastHost* toasts() const;

private:
    ui::WindowServices* m_services;
};

} // namespace fqtest
