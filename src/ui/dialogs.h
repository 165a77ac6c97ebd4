#pragma once

#include "modal_host.h"
#include "navigator.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <any>
#include <optional>
#include <stdexcept>
#include <typeinfo>

// Awaiting a dialog or page is a coroutine: the rules for writing one are in docs/coroutines.md.

namespace ui {

// A dialog or page closed with a value of another type than its opener awaits: a programming error,
// never a dismissal.
class ResultTypeError final : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace detail {
// The value a dialog or page closed with; none when it closed without one. A value of another type
// is logged as critical and thrown as ResultTypeError.
template <typename T>
std::optional<T> resultAs(const std::optional<std::any>& result) {
    if (!result || !result->has_value())
        return std::nullopt;
    if (const T* value = std::any_cast<T>(&*result))
        return *value;
    const std::string message = std::string("a dialog or page closed with a value of type ") +
                                result->type().name() + ", but its opener awaits " + typeid(T).name();
    qCritical("%s", message.c_str());
    throw ResultTypeError(message);
}
} // namespace detail

// Shows dialog over the window that holds context and completes with the value the dialog closed
// with, or none when it was dismissed (barrier, Escape) or closed without a value. A value of
// another type than T throws ResultTypeError. The caller must check after the co_await that it
// still exists before it touches its own state.
template <typename T>
QCoro::Task<std::optional<T>> showDialog(QWidget* context, QWidget* dialog, DialogOptions options) {
    ModalHost* host = ModalHost::of(context);
    if (!host) {
        qWarning("showDialog: the context is in no window with a modal host");
        delete dialog;
        co_return std::nullopt;
    }
    const ModalHost::Result pending = host->open(dialog, options);
    std::optional<std::any> result = co_await pending->wait();
    co_return detail::resultAs<T>(result);
}

// The same with the default options; a plain function (docs/coroutines.md, rule 3).
template <typename T>
QCoro::Task<std::optional<T>> showDialog(QWidget* context, QWidget* dialog) {
    return showDialog<T>(context, dialog, DialogOptions{});
}

// Closes the dialog that is or contains widget with value.
template <typename T>
bool closeDialog(const QWidget* widget, T value) {
    ModalHost* host = ModalHost::of(widget);
    return host && host->close(widget, std::any(std::move(value)));
}

// Closes the dialog that is or contains widget without a value.
inline bool dismissDialog(const QWidget* widget) {
    ModalHost* host = ModalHost::of(widget);
    return host && host->close(widget, std::nullopt);
}

// Pushes a full page over the window that holds context; completes with the value it was popped
// with, or none.
template <typename T>
QCoro::Task<std::optional<T>> pushPage(QWidget* context, QWidget* page) {
    Navigator* navigator = Navigator::of(context);
    if (!navigator) {
        qWarning("pushPage: the context is in no window with a navigator");
        delete page;
        co_return std::nullopt;
    }
    const Navigator::Result pending = navigator->push(page);
    std::optional<std::any> result = co_await pending->wait();
    co_return detail::resultAs<T>(result);
}

template <typename T>
bool popPage(const QWidget* widget, T value) {
    Navigator* navigator = Navigator::of(widget);
    return navigator && navigator->pop(widget, std::any(std::move(value)));
}

inline bool popPage(const QWidget* widget) {
    Navigator* navigator = Navigator::of(widget);
    return navigator && navigator->pop(widget, std::nullopt);
}

} // namespace ui
