#pragma once

#include <QString>

class QWidget;

// The toasts of the window that holds context: transient bars at the bottom for 4 seconds.
class SnackBarHelpers final {
public:
    // The error toast: the theme's error colour, a white error icon, 12 px, the message in white.
    // Every failure that is not shown inline uses it.
    static void showError(QWidget* context, const QString& message);
    // The plain toast: the ordinary message bar, for success notes and a few messages.
    static void showMessage(QWidget* context, const QString& message);
};
