#pragma once

// Helpers shared by the client benchmarks: running a task to its end outside a coroutine, the median
// of the measured times, and a key typed the way a scanner types it.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace bench {

// Runs a task to its end in a nested event loop; rethrows what it threw.
template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<T> inner, std::optional<T>* out, std::exception_ptr* err, QEventLoop* l,
       bool* finished) -> QCoro::Task<void> {
        try {
            *out = co_await std::move(inner);
        } catch (...) {
            *err = std::current_exception();
        }
        *finished = true;
        l->quit();
    }(std::move(task), &value, &error, &loop, &done);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One key pressed and released, sent straight to the widget.
inline void sendKey(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

} // namespace bench
