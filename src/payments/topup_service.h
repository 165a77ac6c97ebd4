#pragma once

#include "pocketbase/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// A top-up paid at the terminal that the server has not credited yet.
struct OpenTopup {
    QString checkoutId;
    QString groupId;
    QString groupName;
    qint64 amountCents = 0;
    QString note;
    QString paidAt; // backend timestamp
    QString error;  // why the credit has not been made, empty when unknown

    static QList<OpenTopup> listFromJson(const pocketbase::Json& answer);
};

// The backend calls of a balance top-up. Stateless; failures reach the caller as
// pocketbase::ClientException.
class TopupService final {
public:
    TopupService() = delete;

    // POST /api/fennaquist/sumup/initiate with the top-up announced: the server checks the group, the
    // amount, the note and the top-up product before the terminal charges, and credits the group once
    // the terminal reports the checkout paid. The checkout's id.
    static QCoro::Task<QString> startAtTerminal(QString readerId, qint64 cents, QString groupId,
                                                QString note);

    // POST /api/fennaquist/terminal-topups/{checkoutId}: the credit of a paid top-up, made now when the
    // server has not made it yet; asking again never credits twice. The group's new balance.
    static QCoro::Task<qint64> creditPaid(QString checkoutId);

    // GET /api/fennaquist/terminal-topups/open
    static QCoro::Task<QList<OpenTopup>> open();

    // POST /api/fennaquist/account-transactions/topup/{groupId} of a bank transfer. actionKey names the
    // clerk's one top-up: a repeat with the same key is answered, not booked again.
    static QCoro::Task<void> transfer(QString groupId, qint64 cents, QString note, QString actionKey);
};
