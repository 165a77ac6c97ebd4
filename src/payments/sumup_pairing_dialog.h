#pragma once

#include "ui/alert_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QLabel;

namespace ui {
class Button;
class TextField;
} // namespace ui

// What the pairing dialog closes with: the paired terminal's reader id, or the user's word that this
// till has no terminal.
struct PairingResult {
    std::optional<QString> readerId;
    bool declined = false;
};

// Names the till and pairs the card terminal that shows a pairing code. The backend registers the
// terminal under the till's name and answers with its reader id; the dialog closes with it. A refusal
// keeps the dialog open with the fields as typed and the reason below them.
class SumupPairingDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SumupPairingDialog)

public:
    static constexpr int kWidth = 400;

    explicit SumupPairingDialog(QWidget* parent = nullptr);

    ui::TextField* nameField() const { return m_nameField; }
    ui::TextField* codeField() const { return m_codeField; }
    QLabel* introLabel() const { return m_intro; }
    QLabel* messageLabel() const { return m_message; }
    ui::Button* declineButton() const { return m_decline; }
    ui::Button* pairButton() const { return m_pair; }

    const std::optional<QString>& nameErrorText() const { return m_nameErrorText; }
    const std::optional<QString>& codeErrorText() const { return m_codeErrorText; }
    const std::optional<QString>& messageText() const { return m_messageText; }
    bool isBusy() const { return m_busy; }

    // 400 px wide; the frame grows beyond that only where the two buttons side by side need it.
    QSize sizeHint() const override;

private:
    // "Koppeln" and Enter in the pairing-code field. While a request is in flight it sends no second
    // one: two requests for one code could register the terminal twice.
    QCoro::Task<void> pairSumupTerminal();
    void render();

    ui::TextField* m_nameField;
    ui::TextField* m_codeField;
    QLabel* m_intro;
    QWidget* m_messageGap;
    QLabel* m_message;
    ui::Button* m_decline;
    ui::Button* m_pair;

    std::optional<QString> m_nameErrorText;
    std::optional<QString> m_codeErrorText;
    std::optional<QString> m_messageText;
    bool m_busy = false;
};
