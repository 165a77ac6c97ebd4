#pragma once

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

// Runs task to its end in a nested event loop and gives its result, rethrowing what it threw.
// (QCoro::waitFor never returns when the task throws.)
template <typename T>
T waitFor(QCoro::Task<T> task) {
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
    } state;
    [](QCoro::Task<T> inner, State* s) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                s->value = co_await std::move(inner);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    }(std::move(task), &state);
    if (!state.done)
        state.loop.exec();
    if (state.error)
        std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state.value);
}

} // namespace fqtest
