#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

// How a screen tells that one of its calls to the server failed: it ends its busy state, then shows
// an error toast of the prefix and the failure's German text. Nothing happens once the screen is gone.
struct CallFailure {
    QPointer<QWidget> screen; // the toast's place
    std::function<void()> endBusy;
    QString prefix;                                          // e.g. "Z-Bon konnte nicht geladen werden: "
    std::function<QString(const std::exception&)> errorText; // the service's own wording

    void report(const std::exception& error) const;
};

// Awaits one call of a screen that shows itself busy meanwhile: the call's value, or none when it
// failed (failure has been reported) or the screen went away. After a success the screen is still
// busy: it ends that itself once it shows the result. Callers name both arguments first
// (docs/coroutines.md, rule 2).
template <typename T>
QCoro::Task<std::optional<T>> awaitCall(QCoro::Task<T> call, CallFailure failure) {
    try {
        T value = co_await std::move(call);
        if (!failure.screen)
            co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    } catch (const std::exception& e) {
        failure.report(e);
    }
    co_return std::nullopt;
}
