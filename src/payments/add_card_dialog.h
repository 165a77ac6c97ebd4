#pragma once

#include "ui/alert_dialog.h"

class QLineEdit;

namespace ui {
class Button;
}

// Reads the code of a new payment card, as a rule scanned into its one field (the scanner ends with
// Enter, which submits). Closes with the trimmed code, never empty, or without a result; it sends
// nothing itself.
class AddCardDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddCardDialog)

public:
    explicit AddCardDialog(QWidget* parent = nullptr);

    QLineEdit* input() const { return m_code; }
    ui::Button* addButton() const { return m_add; }
    ui::Button* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void submit();

    QLineEdit* m_code;
    ui::Button* m_cancel;
    ui::Button* m_add;
};
