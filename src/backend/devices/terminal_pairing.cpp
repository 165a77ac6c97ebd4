#include "terminal_pairing.h"

#include "../store/domain_error.h"
#include "../store/record_store.h"

#include <QRegularExpression>

namespace backend {

namespace {

const QString kCollection = QStringLiteral("sumup_readers");
const QString kPaired = QStringLiteral("paired");

} // namespace

TerminalPairing::TerminalPairing(RecordStore& store)
    : m_store(store) {}

std::optional<QString> TerminalPairing::normalizeCode(const QString& code) {
    static const QRegularExpression shape(
        QStringLiteral("^[A-Z0-9]{%1,%2}$").arg(kMinCodeLength).arg(kMaxCodeLength));
    const QString normalized = code.trimmed().toUpper();
    if (!shape.match(normalized).hasMatch())
        return std::nullopt;
    return normalized;
}

bool TerminalPairing::isKnownCode(const QString& normalizedCode) {
    return normalizedCode.count(normalizedCode.front()) != normalizedCode.size();
}

Record TerminalPairing::pair(const QString& code, const QString& name, const QString& userId) {
    const std::optional<QString> normalized = normalizeCode(code);
    if (!normalized) {
        const QString message =
            QStringLiteral("Ungültiger Pairing Code: Er besteht aus %1 bis %2 Buchstaben oder Ziffern.")
                .arg(kMinCodeLength)
                .arg(kMaxCodeLength);
        throw DomainError::invalidField("reader_id", "validation_invalid_value", message);
    }
    if (!isKnownCode(*normalized)) {
        const QString message = QStringLiteral(
            "Pairing Code unbekannt. Bitte den Code prüfen, den das Terminal im Pairing Modus anzeigt.");
        throw DomainError::invalidField("reader_id", "validation_invalid_value", message);
    }

    const CollectionDef& c = m_store.collection(kCollection);
    WriteTransaction tx(m_store);
    Json data = Json::object();
    data["name"] = toStd(name);
    data["status"] = toStd(kPaired);
    data["paired_by"] = toStd(userId);
    Record reader;
    if (const std::optional<Record> existing =
            m_store.findFirstBy(c, QStringLiteral("pairing_code"), *normalized)) {
        reader = m_store.update(c, existing->id, data);
    } else {
        data["pairing_code"] = toStd(*normalized);
        reader = m_store.create(c, data);
    }
    tx.commit();
    return reader;
}

std::optional<Record> TerminalPairing::find(const QString& readerId) const {
    if (!isValidRecordId(readerId))
        return std::nullopt;
    std::optional<Record> reader = m_store.findById(m_store.collection(kCollection), readerId);
    if (!reader || reader->text(QStringLiteral("status")) != kPaired)
        return std::nullopt;
    return reader;
}

} // namespace backend
