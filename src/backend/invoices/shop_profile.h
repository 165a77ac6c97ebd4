#pragma once

#include <QString>
#include <QStringList>

namespace backend {

// Who issues the invoices. Read from shop.json in the data folder when it exists:
// {"name": "...", "address": ["Straße 1", "12345 Ort"], "tax_number": "...", "vat_id": "...",
//  "footer": "..."}; missing keys keep their defaults.
struct ShopProfile {
    QString name = QStringLiteral("Fennaquist Lagerladen");
    QStringList address;
    QString taxNumber;
    QString vatId;
    QString footer = QStringLiteral("Vielen Dank für Ihren Einkauf!");

    static ShopProfile load(const QString& dataDir);
};

} // namespace backend
