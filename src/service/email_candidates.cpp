#include "service/email_candidates.h"

QStringList parseEmails(const pocketbase::RecordModel& record) {
    const pocketbase::Json* emails = record.find(QStringLiteral("emails"));
    QStringList addresses;
    if (!emails || !emails->is_array())
        return addresses;
    for (const pocketbase::Json& element : *emails) {
        const QString address = pocketbase::RecordModel::toText(element).trimmed();
        if (!address.isEmpty())
            addresses.append(address);
    }
    return addresses;
}

QList<EmailCandidate> emailCandidates(const QList<pocketbase::RecordModel>& groups) {
    QList<EmailCandidate> candidates;
    for (const pocketbase::RecordModel& group : groups) {
        for (const QString& address : parseEmails(group))
            candidates.append(EmailCandidate{address, group});
    }
    return candidates;
}

EmailSelection::EmailSelection(const QStringList& addresses) {
    for (const QString& address : addresses)
        insert(address);
}

void EmailSelection::insert(const QString& address) {
    if (!m_addresses.contains(address))
        m_addresses.append(address);
}

void EmailSelection::remove(const QString& address) {
    m_addresses.removeAll(address);
}

void EmailSelection::set(const QString& address, bool selected) {
    if (selected)
        insert(address);
    else
        remove(address);
}
