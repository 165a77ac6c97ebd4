#pragma once

#include "../store/record.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

namespace backend {

class RecordStore;

// How the simulated card terminal decides a checkout.
enum class CardTerminalMode {
    Approve, // the customer pays: success after the decision delay
    Decline, // the card is declined: failed after the decision delay
    Settle,  // nothing happens until POST /api/fennaquist/sumup/settle decides (automated tests)
};

// Settings of the simulated terminal, read from the server's environment at start:
//   FENNAQUIST_TERMINAL_MODE       approve (default) | decline | settle
//   FENNAQUIST_TERMINAL_DELAY_MS   milliseconds until the terminal decides in approve and decline mode
//                                  (default 3000, 0 to 600000)
//   FENNAQUIST_TERMINAL_EXPIRY_MS  a checkout still pending after this many milliseconds fails by itself
//                                  (100 to 110000, the default). The till waits 120 seconds and then
//                                  gives up: a checkout must be decided before that, with time left for
//                                  the till to hear of it, or money could be taken that no till books.
struct CardTerminalSettings {
    static constexpr std::chrono::milliseconds kDefaultDelay{3000};
    static constexpr std::chrono::milliseconds kDefaultExpiry{110000};

    CardTerminalMode mode = CardTerminalMode::Approve;
    std::chrono::milliseconds decisionDelay = kDefaultDelay;
    std::chrono::milliseconds expiry = kDefaultExpiry;

    // Unusable values keep their default and are reported in *problems (German, one line each).
    static CardTerminalSettings fromEnvironment(QStringList* problems);
    static CardTerminalSettings parse(const QString& mode, const QString& delayMs, const QString& expiryMs,
                                      QStringList* problems);
};

QString modeText(CardTerminalMode mode);

// The texts of a sumup_transactions record's "status"; the till waits for "success" or "failed".
namespace checkout_status {
inline const QString kPending = QStringLiteral("pending");
inline const QString kSuccess = QStringLiteral("success");
inline const QString kFailed = QStringLiteral("failed");
} // namespace checkout_status

// The simulated card-terminal provider. Each checkout is a sumup_transactions record (amount in
// cents, reader, status, error_message); every change of it goes through the record store, so
// realtime subscribers see each step. A terminal has at most one pending checkout; one that is still
// pending after the expiry fails by itself, so no terminal stays blocked.
class CardTerminal final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardTerminal)

public:
    CardTerminal(RecordStore& store, CardTerminalSettings settings, QObject* parent = nullptr);
    ~CardTerminal() override;

    const CardTerminalSettings& settings() const { return m_settings; }

    // Checkouts a previous run left pending have no terminal waiting for them any more: they fail.
    // Returns how many.
    int failAbandoned();

    // Starts a checkout of amountCents on the reader (a sumup_readers record) and returns its pending
    // record. A conflict while the reader has a pending checkout.
    // extraFields: further fields of the checkout record (those of a top-up).
    Record startCheckout(const Record& reader, qint64 amountCents, const Json& extraFields);
    // The reader's pending checkout fails as cancelled at the till. Invalid when nothing is pending.
    Record cancel(const QString& readerId);
    // Settle mode only: decides a pending checkout. Not found for an unknown one, invalid when already
    // decided.
    Record settle(const QString& transactionId, bool approved, const QString& message);

    // The reader's pending checkout, if any.
    std::optional<Record> pendingOf(const QString& readerId) const;

private:
    // Writes the outcome when the checkout is still pending; none when it was decided already.
    std::optional<Record> decide(const QString& transactionId, const QString& status, const QString& message);
    // Timer callbacks: decide and log what fails, never throw into the event loop.
    void decideLater(const QString& transactionId, const QString& status, const QString& message) noexcept;

    RecordStore& m_store;
    CardTerminalSettings m_settings;
};

} // namespace backend
