#include "card_terminal.h"

#include "../store/domain_error.h"
#include "../store/record_store.h"

#include <QDebug>
#include <QTimer>

namespace backend {

namespace {

const QString kCollection = QStringLiteral("sumup_transactions");

QString declinedText() {
    return QStringLiteral("Zahlung am Terminal abgelehnt.");
}
QString cancelledText() {
    return QStringLiteral("Zahlung an der Kasse abgebrochen.");
}
QString expiredText() {
    return QStringLiteral("Zeitüberschreitung: Das Terminal hat die Zahlung nicht abgeschlossen.");
}
QString abandonedText() {
    return QStringLiteral("Zahlung abgebrochen, weil der Server neu gestartet wurde.");
}

std::optional<std::chrono::milliseconds> parseMilliseconds(const QString& text, qint64 min, qint64 max) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return std::chrono::milliseconds(value);
}

} // namespace

QString modeText(CardTerminalMode mode) {
    switch (mode) {
    case CardTerminalMode::Decline:
        return QStringLiteral("decline");
    case CardTerminalMode::Settle:
        return QStringLiteral("settle");
    case CardTerminalMode::Approve:
        break;
    }
    return QStringLiteral("approve");
}

CardTerminalSettings CardTerminalSettings::parse(const QString& mode, const QString& delayMs,
                                                 const QString& expiryMs, QStringList* problems) {
    CardTerminalSettings settings;
    const QString m = mode.trimmed().toLower();
    if (m == QLatin1String("decline"))
        settings.mode = CardTerminalMode::Decline;
    else if (m == QLatin1String("settle"))
        settings.mode = CardTerminalMode::Settle;
    else if (!m.isEmpty() && m != QLatin1String("approve"))
        problems->append(
            QStringLiteral("FENNAQUIST_TERMINAL_MODE „%1“ ist unbekannt (erlaubt: approve, decline, "
                           "settle); das Terminal genehmigt Zahlungen.")
                .arg(mode));
    if (!delayMs.isEmpty()) {
        if (const auto delay = parseMilliseconds(delayMs, 0, 600000))
            settings.decisionDelay = *delay;
        else
            problems->append(
                QStringLiteral("FENNAQUIST_TERMINAL_DELAY_MS „%1“ ist ungültig (0 bis 600000); es gilt %2.")
                    .arg(delayMs)
                    .arg(kDefaultDelay.count()));
    }
    if (!expiryMs.isEmpty()) {
        if (const auto expiry = parseMilliseconds(expiryMs, 100, kDefaultExpiry.count()))
            settings.expiry = *expiry;
        else
            problems->append(
                QStringLiteral(
                    "FENNAQUIST_TERMINAL_EXPIRY_MS „%1“ ist ungültig (100 bis 110000); es gilt %2.")
                    .arg(expiryMs)
                    .arg(kDefaultExpiry.count()));
    }
    return settings;
}

CardTerminalSettings CardTerminalSettings::fromEnvironment(QStringList* problems) {
    return parse(qEnvironmentVariable("FENNAQUIST_TERMINAL_MODE"),
                 qEnvironmentVariable("FENNAQUIST_TERMINAL_DELAY_MS"),
                 qEnvironmentVariable("FENNAQUIST_TERMINAL_EXPIRY_MS"), problems);
}

CardTerminal::CardTerminal(RecordStore& store, CardTerminalSettings settings, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings) {}

CardTerminal::~CardTerminal() = default;

int CardTerminal::failAbandoned() {
    const CollectionDef& c = m_store.collection(kCollection);
    const QList<Record> pending =
        m_store.findAllBy(c, {{QStringLiteral("status"), checkout_status::kPending}});
    int failed = 0;
    for (const Record& r : pending) {
        if (decide(r.id, checkout_status::kFailed, abandonedText()))
            ++failed;
    }
    return failed;
}

std::optional<Record> CardTerminal::pendingOf(const QString& readerId) const {
    return m_store.findFirstBy(
        m_store.collection(kCollection),
        {{QStringLiteral("reader"), readerId}, {QStringLiteral("status"), checkout_status::kPending}});
}

Record CardTerminal::startCheckout(const Record& reader, qint64 amountCents, const Json& extraFields) {
    WriteTransaction tx(m_store);
    if (pendingOf(reader.id))
        throw DomainError::conflict(
            QStringLiteral("Am Terminal läuft bereits eine Zahlung. Bitte abschließen oder abbrechen."));
    Json data = extraFields.is_object() ? extraFields : Json::object();
    data["status"] = toStd(checkout_status::kPending);
    data["error_message"] = "";
    data["reader"] = toStd(reader.id);
    data["amount"] = amountCents;
    const Record created = m_store.create(m_store.collection(kCollection), data);
    tx.commit();

    // Stale timers are harmless: a decision only applies to a checkout that is still pending.
    const QString id = created.id;
    QTimer::singleShot(m_settings.expiry, this,
                       [this, id] { decideLater(id, checkout_status::kFailed, expiredText()); });
    if (m_settings.mode == CardTerminalMode::Approve)
        QTimer::singleShot(m_settings.decisionDelay, this,
                           [this, id] { decideLater(id, checkout_status::kSuccess, QString()); });
    else if (m_settings.mode == CardTerminalMode::Decline)
        QTimer::singleShot(m_settings.decisionDelay, this,
                           [this, id] { decideLater(id, checkout_status::kFailed, declinedText()); });
    return created;
}

Record CardTerminal::cancel(const QString& readerId) {
    WriteTransaction tx(m_store);
    const std::optional<Record> pending = pendingOf(readerId);
    if (!pending)
        throw DomainError::invalid(
            QStringLiteral("Am Terminal läuft keine Zahlung, die abgebrochen werden kann."));
    const std::optional<Record> decided = decide(pending->id, checkout_status::kFailed, cancelledText());
    tx.commit();
    return *decided;
}

Record CardTerminal::settle(const QString& transactionId, bool approved, const QString& message) {
    if (m_settings.mode != CardTerminalMode::Settle)
        throw DomainError::notFound();
    WriteTransaction tx(m_store);
    if (!isValidRecordId(transactionId) || !m_store.findById(m_store.collection(kCollection), transactionId))
        throw DomainError::notFound(QStringLiteral("Terminal-Zahlung nicht gefunden."));
    const QString text = approved ? QString() : (message.isEmpty() ? declinedText() : message);
    const std::optional<Record> decided =
        decide(transactionId, approved ? checkout_status::kSuccess : checkout_status::kFailed, text);
    if (!decided)
        throw DomainError::invalid(QStringLiteral("Die Terminal-Zahlung ist bereits abgeschlossen."));
    tx.commit();
    return *decided;
}

std::optional<Record> CardTerminal::decide(const QString& transactionId, const QString& status,
                                           const QString& message) {
    const CollectionDef& c = m_store.collection(kCollection);
    WriteTransaction tx(m_store);
    std::optional<Record> decided;
    const std::optional<Record> current = m_store.findById(c, transactionId);
    if (current && current->text(QStringLiteral("status")) == checkout_status::kPending) {
        Json changes = Json::object();
        changes["status"] = toStd(status);
        changes["error_message"] = toStd(message);
        decided = m_store.update(c, transactionId, changes);
    }
    // Committed either way: inside a caller's transaction an uncommitted one would roll it back.
    tx.commit();
    return decided;
}

void CardTerminal::decideLater(const QString& transactionId, const QString& status,
                               const QString& message) noexcept {
    try {
        decide(transactionId, status, message);
    } catch (const std::exception& e) {
        qWarning().noquote() << "card terminal: checkout" << transactionId
                             << "could not be decided:" << e.what();
    }
}

} // namespace backend
