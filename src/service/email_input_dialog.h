#pragma once

#include "ui/alert_dialog.h"

#include <QString>
#include <QTimer>
#include <optional>

class QLabel;
class QLineEdit;

namespace ui {
class Button;
}

// Asks for one invoice address, new or corrected. The syntax is checked half a second after the last
// keystroke ("Ungültige E-Mail Adresse") and on submit ("Ungültige E-Mail-Adresse"); "OK" is enabled
// only for a valid address that differs from the one being corrected, while Enter submits any valid
// one. Closes with the address, trimmed, or with nothing.
class EmailInputDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EmailInputDialog)

public:
    static constexpr int kDebounceMs = 500;

    explicit EmailInputDialog(std::optional<QString> initial, QWidget* parent = nullptr);

    QLineEdit* input() const { return m_controller; }
    ui::Button* okButton() const { return m_ok; }
    ui::Button* cancelButton() const { return m_cancel; }
    std::optional<QString> error() const { return m_error; }

    static bool isValid(const QString& text);

private:
    void onChanged();
    void submit();
    void render();

    const std::optional<QString> m_initial;
    QLineEdit* m_controller;
    QLabel* m_errorLabel;
    QTimer m_debounce;
    std::optional<QString> m_error;
    ui::Button* m_cancel;
    ui::Button* m_ok;
};
