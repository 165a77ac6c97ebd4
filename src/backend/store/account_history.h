#pragma once

#include "../common/json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace backend {

class Database;

// Every booking on the balance of a set of groups, as a statement lists it: the account transactions
// with the purchase each one paid (if any). Read with one bound statement per group, so the text of
// the statement stays the same whatever the number of groups.
namespace account_history {

struct Entry {
    QString id;
    QString created; // stored timestamp, UTC
    QString type;    // initial_balance, topup_transfer, topup_ec, purchase, …
    qint64 amountCents = 0;
    QString note;
    QString group;
    QString purchase;      // the purchase it paid or credited; empty for transfers
    QString invoiceNumber; // of that purchase
    qint64 purchaseTotalCents = 0;
    Json cart; // the purchase's stored lines
};

// Oldest first (by time, then by the order they were written).
QList<Entry> ofGroups(const Database& db, const QStringList& groupIds);

// The ids of the groups of a shopping group, in the order of their names.
QStringList membersOf(const Database& db, const QString& shoppingGroupId);

// The sum of every account transaction of every group: what all balances add up to.
qint64 totalOfAllBalances(const Database& db);
// Every balance's account, by name: each group outside a shopping group and each shopping group
// (named after its responsible group).
QStringList allAccounts(const Database& db);

} // namespace account_history

} // namespace backend
