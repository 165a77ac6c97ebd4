#pragma once

#include "closing/closing_service.h"
#include "ui/alert_dialog.h"

class QLabel;

// "Tagesabschluss erstellen?": names what the closing will cover (from, to, receipts with the aborted
// ones among them, gross) and that it cannot be undone. "Abbrechen" closes with no result, "Tagesabschluss
// erstellen" with true.
class ClosingConfirmDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClosingConfirmDialog)

public:
    explicit ClosingConfirmDialog(const ClosingPreview& preview, QWidget* parent = nullptr);

    QLabel* summaryLabel() const { return m_summary; }
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* confirmButton() const { return m_confirm; }

    static QString summaryText(const ClosingPreview& preview);

private:
    QLabel* m_summary;
    ui::Button* m_cancel;
    ui::Button* m_confirm;
};
