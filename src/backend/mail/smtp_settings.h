#pragma once

#include <QString>

namespace backend {

// How the server reaches its mail server. Read from the "smtp" object of the data folder's shop.json:
//   {"smtp": {"host": "mail.example.org", "port": 587, "security": "starttls" | "tls" | "none",
//             "username": "...", "password": "...", "from": "Lagerladen <laden@example.org>"}}
// The password may instead come from the environment (FENNAQUIST_SMTP_PASSWORD), so it need not lie
// in a file; shop.json is kept readable by its owner only. Without a host and a sender address mail
// stays in the outbox.
struct SmtpSettings {
    enum class Security { StartTls, Tls, None };

    QString host;
    int port = 587;
    Security security = Security::StartTls;
    QString username;
    QString password;
    QString from;

    bool isConfigured() const { return !host.isEmpty() && !from.isEmpty(); }
    // smtp://host:port or smtps://host:port
    QString url() const;
    // The bare address of `from` ("laden@example.org" of "Lagerladen <laden@example.org>").
    QString fromAddress() const;

    static SmtpSettings load(const QString& dataDir);
};

} // namespace backend
