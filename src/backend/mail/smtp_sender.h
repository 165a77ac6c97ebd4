#pragma once

#include "smtp_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <utility>

namespace backend {

// One message as it leaves the server: plain German text with an optional PDF attached.
struct OutgoingMail {
    QStringList recipients;
    QString subject;
    QString body;
    QByteArray attachment; // empty: none
    QString attachmentName;
};

// A recipient the mail server refused for good (a 5xx answer to RCPT TO), or one the sender would not
// send to because it breaks the address rule; reason in the server's words or German.
struct RefusedRecipient {
    QString address;
    QString reason;
};

// What became of one attempt. When the transfer went through, `accepted` took the message and
// `refused` did not; the message went to nobody else. When it failed (`error`), nobody got it, but the
// refusals still hold: a retry leaves them out.
struct SmtpOutcome {
    QStringList accepted;
    QList<RefusedRecipient> refused;
    std::optional<QString> error;
};

// Delivers mail through an SMTP server with libcurl (MIME multipart, the attachment base64-encoded).
// send() blocks until the server has accepted or refused the message, at most kTimeoutSeconds, so it
// runs on a worker thread; it touches nothing but its arguments.
// One refused recipient does not stop the others: the message goes to every recipient the server
// accepts. Nothing from the stored mail reaches a header or an SMTP command raw: a recipient that breaks
// the address rule is refused before the transfer, and control characters (line breaks among them) are
// taken out of the subject, the sender line and the attachment's name.
class SmtpSender final {
public:
    static constexpr long kTimeoutSeconds = 60;
    static constexpr long kConnectTimeoutSeconds = 15;

    // The error is German, with the mail server's own words where it gave some. A set `cancel` flag
    // ends the transfer early.
    static SmtpOutcome send(const SmtpSettings& settings, const OutgoingMail& mail,
                            const std::atomic<bool>* cancel = nullptr);

    // "=?UTF-8?B?…?=" for a header text beyond ASCII, the text itself otherwise; control characters
    // become blanks first.
    static QByteArray encodeHeaderText(const QString& text);
    // The text with every control character (shared/email_address.h) replaced by a blank.
    static QString withoutControlCharacters(const QString& text);
};

} // namespace backend
