#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace ui {

// The result of something the user closes later (a dialog, a page): completed once, awaited once.
// The waiting coroutine is resumed from the event loop, never from inside complete(), so the code
// that closes a dialog (often the dialog's own button handler) has returned before the opener runs.
// A completion without a value means "closed without a result".
template <typename T>
class PendingResult final : public std::enable_shared_from_this<PendingResult<T>> {
public:
    PendingResult() = default;
    Q_DISABLE_COPY_MOVE(PendingResult)

    bool isDone() const { return m_done; }

    // The first call wins; later calls are ignored.
    void complete(std::optional<T> value) {
        if (m_done)
            return;
        m_done = true;
        m_value = std::move(value);
        if (auto waiter = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<PendingResult> state)
            : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->m_done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { m_state->m_waiter = handle; }
        std::optional<T> await_resume() { return std::move(m_state->m_value); }

    private:
        std::shared_ptr<PendingResult> m_state;
    };

    // co_await result->wait()
    Awaiter wait() { return Awaiter(this->shared_from_this()); }

private:
    bool m_done = false;
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

} // namespace ui
