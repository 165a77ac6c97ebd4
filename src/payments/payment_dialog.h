#pragma once

#include "common/api.h"
#include "common/types.h"
#include "ui/alert_dialog.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>

class QCheckBox;
class QLabel;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;
class ReminderRow;

namespace ui {
class Button;
}

// Payment of the till's cart with a group's payment card. Asks for confirmation, runs the payment,
// then shows the new balance and closes itself with true after two seconds, or first lists the
// group's due reminders, each of which the cashier ticks off (recorded on the backend at once) before
// "Fertig" closes the dialog with true. A refusal shows the backend's message; the dialog then closes
// without a result and the cart stays in the till.
class PaymentDialog final : public ui::AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaymentDialog)

public:
    enum class PaymentState { confirm, loading, success, reminders, error };
    Q_ENUM(PaymentState)

    // Performs the payment when the cashier confirms: a plain function that returns the task
    // (docs/coroutines.md, rule 4).
    using Submit = std::function<QCoro::Task<api::PaymentOutcome>()>;

    static constexpr std::chrono::milliseconds kSuccessCloseDelay{2000};

    PaymentDialog(PaymentCard card, qint64 totalCents, Submit onSubmit, QWidget* parent = nullptr);

    // "3,50 € mit Guthaben von X bezahlen?", "… auf Guthaben von X erstatten?", or the text for a zero total.
    static QString buildConfirmMessage(qint64 totalCents, const QString& groupName);

    PaymentState state() const { return m_state; }
    const QString& errorText() const { return m_errorText; }
    qint64 newBalanceCents() const { return m_newBalanceCents; }
    const QList<GroupReminder>& reminders() const { return m_reminders; }
    const QSet<QString>& markedReminderIds() const { return m_markedReminderIds; }

    // A request to close from outside the dialog's own buttons (Escape). Refused while the payment is
    // being processed and while a due reminder is not ticked off. Once the payment is booked the dialog
    // closes with true, so the till never keeps a cart that has been paid.
    bool requestClose();

    QString titleText() const;
    QString contentText() const; // the confirm, success or error line of the current state
    ui::Button* cancelButton() const { return m_cancel; }
    ui::Button* confirmButton() const { return m_confirm; }
    ui::Button* doneButton() const { return m_done; }
    ui::Button* closeButton() const { return m_close; }
    // One row per reminder, in the order of the response; a row's checkbox shows the tick.
    QList<ReminderRow*> reminderRows() const { return m_reminderRows; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> submit();
    // Reads "new_balance" and "reminder" of a booked payment; throws RecordFormatError when unreadable.
    void readResponse(const pocketbase::Json& response);
    QCoro::Task<void> markReminded(GroupReminder reminder);
    bool allRemindersMarked() const;
    void fail(const QString& text);
    void buildReminderRows();
    void takeKeyboardForTheWayOn();
    void render();

    QWidget* buildConfirmPage();
    QWidget* buildLoadingPage();
    QWidget* buildSuccessPage();
    QWidget* buildRemindersPage();
    QWidget* buildErrorPage();

    const PaymentCard m_card;
    const qint64 m_totalCents;
    Submit m_onSubmit;

    PaymentState m_state = PaymentState::confirm;
    QString m_errorText;
    qint64 m_newBalanceCents = 0;
    QList<GroupReminder> m_reminders;
    QSet<QString> m_markedReminderIds;

    QLabel* m_confirmText = nullptr;
    QLabel* m_successText = nullptr;
    QLabel* m_remindersSuccessText = nullptr;
    QVBoxLayout* m_reminderList = nullptr;
    QList<ReminderRow*> m_reminderRows;
    QLabel* m_errorLabel = nullptr;
    ui::Button* m_cancel;
    ui::Button* m_confirm;
    ui::Button* m_done;
    ui::Button* m_close;
    QTimer* m_closeTimer;
};

// A reminder with its checkbox. A tap anywhere on an unticked row ticks it; a ticked row is disabled
// and its text struck through and grey.
class ReminderRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReminderRow)

public:
    ReminderRow(const QString& description, std::function<void()> onTap, QWidget* parent = nullptr);

    void setTicked(bool ticked);
    bool isTicked() const { return m_ticked; }
    QString description() const;
    QCheckBox* checkBox() const { return m_checkBox; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void tap();

    std::function<void()> m_onTap;
    QCheckBox* m_checkBox;
    QLabel* m_text;
    QVariantAnimation* m_fade;
    bool m_ticked = false;
};
