#pragma once

#include "../devices/tss_device.h"
#include "shop_profile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace backend {

struct InvoiceLine {
    QString label;
    QString quantity;  // "2", "1,255 kg", "-6"
    QString unitPrice; // "8,99 €", "9,99 €/kg"
    int vatPercent = 0;
    qint64 totalCents = 0;
};

// Gross, net and VAT of one rate. Net amounts are rounded to cents, halves away from zero; the VAT
// is what remains of the gross amount, so the parts always add up.
struct VatAmount {
    int percent = 0;
    qint64 grossCents = 0;
    qint64 netCents = 0;
    qint64 vatCents = 0;
};
std::vector<VatAmount> vatBreakdown(const std::vector<InvoiceLine>& lines);

// What an invoice says, fixed at booking time and laid out later.
struct InvoiceDocument {
    ShopProfile shop; // of it, an invoice keeps name, address, tax number, VAT id and footer
    QString number;
    QDateTime issuedAt; // UTC; printed in the shop's local time
    QString customerName;
    QStringList customerAddress;
    QString paymentText;
    std::vector<InvoiceLine> lines;
    qint64 totalCents = 0;
    TssData tss;

    // As stored with a booking's invoice job; fromJson gives std::nullopt for text that is not an
    // invoice written by toJson.
    QByteArray toJson() const;
    static std::optional<InvoiceDocument> fromJson(const QByteArray& json);
};

} // namespace backend
