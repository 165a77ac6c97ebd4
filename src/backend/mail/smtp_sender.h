#pragma once

#include "smtp_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace backend {

// One message as it leaves the server: plain German text with an optional PDF attached.
struct OutgoingMail {
    QStringList recipients;
    QString subject;
    QString body;
    QByteArray attachment; // empty: none
    QString attachmentName;
};

// Delivers mail through an SMTP server with libcurl (MIME multipart, the attachment base64-encoded).
// send() blocks until the server has accepted or refused the message, at most kTimeoutSeconds, so it
// runs on a worker thread; it touches nothing but its arguments.
class SmtpSender final {
public:
    static constexpr long kTimeoutSeconds = 60;
    static constexpr long kConnectTimeoutSeconds = 15;

    // None on success, else the reason (German, with the mail server's own words where it gave some).
    // A set `cancel` flag ends the transfer early.
    static std::optional<QString> send(const SmtpSettings& settings, const OutgoingMail& mail,
                                       const std::atomic<bool>* cancel = nullptr);

    // "=?UTF-8?B?…?=" for a header text beyond ASCII, the text itself otherwise.
    static QByteArray encodeHeaderText(const QString& text);
};

} // namespace backend
