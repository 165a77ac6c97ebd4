#pragma once

#include "payments/sumup_payment_dialog.h"
#include "pocketbase/record_model.h"
#include "ui/alert_dialog.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;

namespace ui {
class Button;
class TextField;
} // namespace ui

// Tops up a group's balance, by bank transfer or at the card terminal. A terminal top-up sells the
// price-coded top-up product (base EAN 2499990, the amount in its price digits) through the terminal
// dialog in top-up mode and then credits the group with that purchase. Closes with true two seconds
// after a completed top-up, otherwise without a result.
//
// A failed credit after the terminal was paid offers "Erneut versuchen": the same request again. The
// backend credits a purchase at most once, so asking again is always safe and the money taken is
// never lost to the group.
class AddBalanceDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddBalanceDialog)

public:
    enum class TopupState { confirm, loading, success, error };
    Q_ENUM(TopupState)

    static constexpr qint64 kLimitCents = 100000;
    static constexpr std::chrono::milliseconds kSuccessCloseDelay{2000};

    struct Options {
        SumupPaymentDialog::Options terminal; // the paired terminal; top-ups print nothing
        std::chrono::milliseconds successCloseDelay = kSuccessCloseDelay;
    };

    AddBalanceDialog(pocketbase::RecordModel group, Options options, QWidget* parent = nullptr);

    TopupState state() const { return m_state; }
    QString titleText() const;
    const QString& errorText() const { return m_errorText; }
    std::optional<QString> fieldErrorText() const { return m_fieldErrorText; }
    bool isTransfer() const { return m_isTransfer; }
    ui::Button* terminalSegment() const { return m_terminalSegment; }
    ui::Button* transferSegment() const { return m_transferSegment; }
    QLineEdit* amountInput() const;
    QLineEdit* noteInput() const;
    ui::Button* confirmButton() const { return m_confirm; }
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* closeButton() const { return m_close; }
    ui::Button* retryButton() const { return m_retry; }

    // The validation message for a typed amount (comma or point), none when it is valid.
    static std::optional<QString> validateAmount(const QString& text);
    // The amount in cents, halves rounded away from zero; call only for a valid amount.
    static qint64 amountCents(const QString& text);
    // "2499990" + the cents as five digits + the EAN-13 check digit; none when there is no check digit.
    static std::optional<QString> topupBarcode(qint64 cents);

private:
    QCoro::Task<void> submit();
    QCoro::Task<void> credit();
    void fail(const QString& text);
    void setState(TopupState state);
    void render();

    const pocketbase::RecordModel m_group;
    const Options m_options;
    TopupState m_state = TopupState::confirm;
    QString m_errorText;
    std::optional<QString> m_fieldErrorText;
    bool m_isTransfer = false;
    // The credit that failed, kept for "Erneut versuchen".
    struct Credit {
        qint64 cents = 0;
        QString note;
        std::optional<QString> purchaseId;
    };
    std::optional<Credit> m_pendingCredit;

    ui::Button* m_terminalSegment;
    ui::Button* m_transferSegment;
    ui::TextField* m_amount;
    ui::TextField* m_note;
    QLabel* m_errorLabel;
    ui::Button* m_cancel;
    ui::Button* m_confirm;
    ui::Button* m_close;
    ui::Button* m_retry;
    QTimer m_closeTimer;
};
