#pragma once

#include "ui/alert_dialog.h"

#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

namespace ui {
class Button;
}

// Asks for the name a cart is parked under. Closes with the trimmed name (a QString), or without a
// result on "Abbrechen". An empty name is refused under the field until the next keystroke.
class SaveCartDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveCartDialog)

public:
    explicit SaveCartDialog(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const;
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* saveButton() const { return m_save; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onSubmit();
    void render();

    std::optional<QString> m_error;

    QLineEdit* m_field;
    QLabel* m_errorLabel;
    ui::Button* m_cancel;
    ui::Button* m_save;
};
