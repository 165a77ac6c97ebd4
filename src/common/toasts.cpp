#include "toasts.h"

#include "ui/toast_host.h"

#include <QDebug>

namespace {

void show(QWidget* context, ui::ToastKind kind, const QString& message) {
    if (ui::ToastHost* toasts = ui::ToastHost::of(context)) {
        toasts->showToast(kind, message);
        return;
    }
    qWarning().noquote() << "toast without a window:" << message;
}

} // namespace

void SnackBarHelpers::showError(QWidget* context, const QString& message) {
    show(context, ui::ToastKind::Error, message);
}

void SnackBarHelpers::showMessage(QWidget* context, const QString& message) {
    show(context, ui::ToastKind::Plain, message);
}
