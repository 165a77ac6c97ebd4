#pragma once

#include "ui/alert_dialog.h"

namespace ui {
class Button;
}

// "Wirklich ausloggen?": "Abbrechen" closes without a result; "Ja, ausloggen!" clears the login and
// closes with true. The window follows the auth store back to the login form.
class LogoutConfirmDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogoutConfirmDialog)

public:
    explicit LogoutConfirmDialog(QWidget* parent = nullptr);

    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* logoutButton() const { return m_logout; }

private:
    void logout();

    ui::Button* m_cancel;
    ui::Button* m_logout;
};
