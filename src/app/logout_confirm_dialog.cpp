#include "logout_confirm_dialog.h"

#include "common/pb.h"
#include "ui/button.h"
#include "ui/dialogs.h"

LogoutConfirmDialog::LogoutConfirmDialog(QWidget* parent)
    : ui::AlertDialog(QStringLiteral("Wirklich ausloggen?"), parent)
    , m_cancel(addActionButton(QStringLiteral("Abbrechen")))
    , m_logout(addActionButton(QStringLiteral("Ja, ausloggen!"))) {
    connect(m_cancel, &QPushButton::clicked, this, [this] { ui::dismissDialog(this); });
    connect(m_logout, &QPushButton::clicked, this, &LogoutConfirmDialog::logout);
    // The safe choice has the keyboard first.
    setFocusProxy(m_cancel);
}

void LogoutConfirmDialog::logout() {
    if (pb)
        pb->authStore()->clear();
    ui::closeDialog(this, true);
}
