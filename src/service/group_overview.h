#pragma once

#include "payments/topup_service.h"
#include "pocketbase/json.h"
#include "pocketbase/record_model.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Deposit totals over a group's purchases, as the deposit route answers them.
struct DepositSummary {
    qint64 depositPaidCents = 0;
    qint64 depositRefundedCents = 0; // zero or negative; shown as its absolute value

    // Both "deposit_total_cents" and "return_total_cents" must be integers, else RecordFormatError.
    static DepositSummary fromJson(const pocketbase::Json& json);
};

// What the service desk knows about one group, loaded in one go and never changed afterwards. A group
// in a shopping group stands for the whole shopping group: members, balance, history and cards cover
// every member; the addresses are the shopping group's.
struct GroupOverview {
    pocketbase::RecordModel group; // the group that was looked up
    QList<pocketbase::RecordModel> memberGroups;
    std::optional<pocketbase::RecordModel> shoppingGroup;    // responsible_group expanded
    std::optional<pocketbase::RecordModel> responsibleGroup; // none when it could not be expanded
    qint64 balanceCents = 0;
    QList<pocketbase::RecordModel> transactions; // newest first, purchase expanded
    QList<pocketbase::RecordModel> activeCards;  // associated_group expanded
    QStringList shoppingGroupEmails;
    QStringList groupEmails;
    DepositSummary depositSummary;
    // Top-ups of these groups paid at the terminal and not credited yet, oldest first.
    QList<OpenTopup> openTopups;

    bool hasShoppingGroup() const { return shoppingGroup.has_value(); }
    // The group's name, or "Einkaufsgemeinschaft " + the responsible group's name.
    QString title() const;
    // Where the invoice addresses are saved, and the addresses shown there.
    QString emailRoute() const;
    QStringList emails() const;
    // The id the reminders belong to: the shopping group's while there is one, else the group's.
    QString reminderOwnerId() const;
};

namespace group_overview {

// A record's "emails" as a clean list: each element's text, trimmed, empty ones dropped, in order,
// duplicates kept; anything but a list reads as none.
QStringList parseEmails(const pocketbase::RecordModel& record);

// "Startguthaben", "Aufladung", "Einkauf", or the type itself.
QString transactionLabel(const QString& type);

// group = 'g1' || group = 'g2'
QString memberFilter(const QStringList& groupIds);
// (associated_group = 'g1' || associated_group = 'g2') && is_active = true
QString activeCardFilter(const QStringList& groupIds);

} // namespace group_overview
