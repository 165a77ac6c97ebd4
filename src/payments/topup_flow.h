#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

// One balance top-up from the clerk's "Bestätigen" to the credit, without widgets; AddBalanceDialog
// shows its stages. A transfer is one request, repeated under the same action key when its answer
// was lost. A terminal top-up is announced to the server with the checkout, so everything the credit
// needs is checked before the customer is charged, and the server credits the group itself once the
// terminal reports the payment: the credit depends neither on this object nor on the desk. The flow
// only follows the checkout and asks for the credit's outcome; a paid top-up whose credit it could not
// confirm is reported as such and stays listed at the desk until it is credited.
class TopupFlow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TopupFlow)

public:
    enum class Stage {
        idle,
        starting,   // the server checks the top-up and starts the checkout
        atTerminal, // the customer pays at the terminal
        crediting,  // the credit is made or asked for
        credited,
        notCharged, // nothing was taken: refused before the terminal, or the terminal did not take it
        failed,     // a transfer without confirmed credit; repeating it is safe
        uncredited, // the terminal took the money and the credit is not confirmed yet
    };
    Q_ENUM(Stage)

    static constexpr qint64 kLimitCents = 100000;
    static constexpr int kMaxNoteLength = 500;
    static constexpr std::chrono::milliseconds kTerminalTimeout{120000};

    struct Request {
        QString groupId;
        qint64 cents = 0;
        QString note;
        bool transfer = false;
        std::optional<QString> readerId; // the paired terminal
        std::chrono::milliseconds terminalTimeout = kTerminalTimeout;
    };

    // The validation message for a typed amount (comma or point, no thousands separator), none when it
    // is valid.
    static std::optional<QString> validateAmount(const QString& typed);
    // The amount in cents, read from its digits by the shared money parser (money::parseCents); call
    // only for a valid amount.
    static qint64 amountCents(const QString& typed);
    // The message for a note the server would refuse, none when it is fine.
    static std::optional<QString> validateNote(const QString& note);
    // "2499990" + the cents as five digits + the EAN-13 check digit; none when there is no check digit.
    static std::optional<QString> topupBarcode(qint64 cents);

    // The form checked in full before anything is sent: the messages for its two fields, or a refusal of
    // the top-up as a whole (above the limit, no check digit for a terminal top-up), or the request
    // ready to run. base carries the group, the way of payment and the terminal; check() fills in the
    // cents and the note.
    struct Check {
        std::optional<QString> amountError;
        std::optional<QString> noteError;
        std::optional<QString> refusal;
        std::optional<Request> request; // set when nothing above is
    };
    static Check check(const QString& typedAmount, const QString& note, Request base);

    explicit TopupFlow(QObject* parent = nullptr);

    Stage stage() const { return m_stage; }
    // Why the flow stopped (notCharged, failed, uncredited), or the cancel's failure while at the terminal.
    const QString& message() const { return m_message; }
    bool isCancelling() const { return m_cancelling; }
    const QString& checkoutId() const { return m_checkoutId; }
    const Request& request() const { return m_request; }
    // The one action this flow stands for, sent with the transfer so a repeat is never booked twice.
    const QString& actionKey() const { return m_actionKey; }

    // Runs a checked request from idle (or after notCharged, with a new request).
    QCoro::Task<void> run(Request request);
    // After failed or uncredited: the same top-up once more; it cannot be credited twice.
    QCoro::Task<void> retry();
    // At the terminal: asks the terminal to stop. Whether it was taken after all, the checkout tells.
    QCoro::Task<void> cancel();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> creditTransfer();
    QCoro::Task<void> creditTerminal();
    void setStage(Stage stage, QString message = QString());

    Request m_request;
    Stage m_stage = Stage::idle;
    QString m_message;
    QString m_checkoutId;
    QString m_actionKey;
    bool m_cancelling = false;
};
