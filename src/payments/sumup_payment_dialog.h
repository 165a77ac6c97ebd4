#pragma once

#include "pocketbase/json.h"
#include "ui/alert_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QLabel;
class QTimer;

namespace platform {
class PrintService;
}

namespace ui {
class Button;
}

// Payment at the card terminal paired with this till. Opens straight into waiting: starts a checkout
// of the amount on the terminal, follows the checkout's sumup_transactions record live until it
// succeeds or fails (or the time limit runs out), then books the purchase and, for a sale, prints its
// invoice. A sale closes with true, a top-up with the purchase id (a QString), both two seconds after
// the booking (five after a failed print); "Schließen" after a failure and a successful cancel close
// it without a result.
//
// The wait and the booking do not belong to the dialog: closing it stops neither, so a checkout that
// the terminal approves later is still booked.
class SumupPaymentDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SumupPaymentDialog)

public:
    enum class PaymentState { loading, success, error };
    Q_ENUM(PaymentState)

    static constexpr std::chrono::milliseconds kTerminalTimeout{120000};
    static constexpr std::chrono::milliseconds kSuccessCloseDelay{2000};
    static constexpr std::chrono::milliseconds kPrintFailureCloseDelay{5000};

    struct Options {
        // The paired terminal's reader id, or none when this till has none.
        std::optional<QString> readerId;
        // Prints the invoice of a sale; must outlive the dialog. Null: every print fails.
        platform::PrintService* printService = nullptr;
        // How long the terminal may take to decide.
        std::chrono::milliseconds terminalTimeout = kTerminalTimeout;
    };

    // cartJson: the cart JSON text; tssId: the cart's TSS transaction (a top-up has none).
    SumupPaymentDialog(qint64 totalCents, QString cartJson, std::optional<QString> tssId, bool isTopup,
                       Options options, QWidget* parent = nullptr);

    PaymentState state() const { return m_state; }
    const QString& errorText() const { return m_errorText; }
    const std::optional<QString>& cancelErrorText() const { return m_cancelErrorText; }
    bool isCancelling() const { return m_cancelling; }
    const QString& amountFormatted() const { return m_amountFormatted; }
    bool isTopup() const { return m_isTopup; }

    QString titleText() const;
    QString contentText() const; // the waiting, success or error text of the current state
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* closeButton() const { return m_close; }

    // The dialog closes with a bool for a sale and with a QString for a top-up: open it through
    // these two, which await the right type.
    // The till's terminal payment: opens the dialog for a sale over context (a click outside does
    // nothing) and completes with true once the sale is booked. Fits PointOfSale::EcPayment.
    static QCoro::Task<bool> payAtTerminal(QWidget* context, qint64 totalCents, QString cartJson,
                                           std::optional<QString> tssId, Options options);
    // A top-up at the terminal: completes with the booked purchase's id, or none when the dialog
    // closed without a booking.
    static QCoro::Task<std::optional<QString>> topUpAtTerminal(QWidget* context, qint64 totalCents,
                                                               QString cartJson, Options options);

private:
    friend class SumupPaymentRun;

    QCoro::Task<void> cancelPayment();
    // After the booking: prints a sale's invoice, then closes after the success delay.
    QCoro::Task<void> finishBooking(pocketbase::Json response);
    void fail(const QString& text);
    void succeed(std::chrono::milliseconds closeDelay);
    void render();

    QWidget* buildLoadingPage();
    QWidget* buildSuccessPage();
    QWidget* buildErrorPage();

    const qint64 m_totalCents;
    const bool m_isTopup;
    const Options m_options;

    PaymentState m_state = PaymentState::loading;
    QString m_errorText;
    std::optional<QString> m_cancelErrorText;
    bool m_cancelling = false;
    QString m_amountFormatted;
    QString m_purchaseId;

    QLabel* m_amountText = nullptr;
    QLabel* m_cancelErrorLabel = nullptr;
    QLabel* m_successText = nullptr;
    QLabel* m_errorLabel = nullptr;
    ui::Button* m_cancel;
    ui::Button* m_close;
    QTimer* m_closeTimer;
};
