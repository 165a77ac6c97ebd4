#pragma once

#include "export_model.h"

#include <QDate>
#include <QString>
#include <vector>

namespace backend {

class RecordStore;

namespace dsfinvk {

// The cash register as the export names it: this server is the shop's one till.
inline const QString kCashRegisterId = QStringLiteral("FENNAQUIST-1");

// Refuses (invalid, German, under "from" or "to") a range that is reversed or reaches beyond today.
void checkExportRange(QDate from, QDate to, QDate today);

// The closings whose business day lies in from..to (inclusive), oldest first, each with the receipts it
// took in the standard's terms and the master data of the data folder (the shop's profile, the fiscal
// device's key). Reads and changes nothing else. Refuses (not found) a range without closings.
std::vector<Closing> loadClosings(const RecordStore& store, const QString& dataDir, QDate from, QDate to);

// The fiscal device as tse.csv describes it: the key's serial number and public key (base64 of its
// DER form, the key the serial number is the SHA-256 of), no certificate; empty fields without a key.
Tse tseOf(const QString& serialNumber, const QByteArray& publicKeyPem);

} // namespace dsfinvk
} // namespace backend
