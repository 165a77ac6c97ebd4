#pragma once

#include "pocketbase/record_model.h"

#include <QList>
#include <QString>
#include <QStringList>

// A record's invoice addresses ("emails"): each list element as trimmed text, empty ones dropped,
// repeats kept; anything but a list reads as no addresses.
QStringList parseEmails(const pocketbase::RecordModel& record);

// An address offered for invoices, with the group it comes from.
struct EmailCandidate {
    QString email;
    pocketbase::RecordModel group;
};

// For each group in order, one candidate per address in order; an address of two groups gives two.
QList<EmailCandidate> emailCandidates(const QList<pocketbase::RecordModel>& groups);

// A set of addresses that keeps the order of insertion.
class EmailSelection final {
public:
    EmailSelection() = default;
    explicit EmailSelection(const QStringList& addresses);

    void insert(const QString& address);
    void remove(const QString& address);
    void set(const QString& address, bool selected);
    bool contains(const QString& address) const { return m_addresses.contains(address); }
    const QStringList& addresses() const { return m_addresses; }
    qsizetype size() const { return m_addresses.size(); }
    bool isEmpty() const { return m_addresses.isEmpty(); }

private:
    QStringList m_addresses;
};
