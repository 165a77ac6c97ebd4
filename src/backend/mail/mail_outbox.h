#pragma once

#include "../store/record.h"
#include "smtp_sender.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace backend {

struct ServerContext;

namespace mail_status {
inline const QString kQueued = QStringLiteral("queued");
inline const QString kSent = QStringLiteral("sent");
inline const QString kFailed = QStringLiteral("failed"); // gave up after kMaxAttempts
} // namespace mail_status

// The outbox of invoice mails (collection mail_outbox). An entry is written in the transaction of
// the booking that asks for it, so a rolled-back booking sends nothing; the dispatcher delivers it
// later and records each attempt. Entries stay in the store, so a restart loses none.
class MailOutbox final {
public:
    static constexpr int kMaxAttempts = 8;

    explicit MailOutbox(ServerContext& context);

    // Where a group's invoices go: its shopping group's addresses while it belongs to one, else its
    // own. Blank entries are dropped.
    QStringList invoiceRecipients(const Record& group) const;

    // Queues the purchase's invoice PDF to recipients. Must run inside the booking's transaction.
    Record queueInvoice(const Record& purchase, const QStringList& recipients);

    // The message of an entry as it goes out, with its attachment read from the purchase's invoice;
    // none when the invoice file can no longer be read.
    std::optional<OutgoingMail> message(const Record& entry) const;

    void markSent(const QString& id);
    // One more failed attempt: queued again after a back-off, or failed for good after kMaxAttempts.
    void markAttemptFailed(const Record& entry, const QString& error, qint64 retryBaseMs);

private:
    ServerContext& m_context;
};

} // namespace backend
