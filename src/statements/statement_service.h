#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>

// One balance's statement as the list names it: a group on its own or a shopping group.
struct StatementEntry {
    QString id;
    QString kind; // "group", "shopping_group"
    QString name;
    qint64 balanceCents = 0;
    QString periodEnd; // the time of the latest booking the statement lists, as the server writes it
};

// The server's answer to a send: the mail is queued (or was queued before, repeated).
struct StatementSent {
    QString outboxId;
    QString status;
    QStringList recipients;
    bool repeated = false;
    bool smtpConfigured = false;
    QString message; // German, the server's
};

// The calls for the end-of-camp statements (Abrechnung). Stateless; every call has the client's time
// limit. Failures are not caught here: they reach the caller, which shows errorText().
class StatementService final {
public:
    StatementService() = delete;

    // GET api/fennaquist/statements: one entry per balance.
    static QCoro::Task<QList<StatementEntry>> list();
    // GET api/fennaquist/statements/{id}/pdf: the statement of a group or shopping group as PDF. A member
    // group's id gives its shopping group's statement.
    static QCoro::Task<QByteArray> pdf(QString id);
    // POST api/fennaquist/statements/{id}/send under the action's idempotency key. The server queues each
    // statement once (until a new booking): a repeat answers the first entry with repeated set.
    static QCoro::Task<StatementSent> send(QString id, QString actionKey);

    // The server's German message when it gave one, else a fixed German text.
    static QString errorText(const std::exception& error);
};
