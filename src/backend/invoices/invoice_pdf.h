#pragma once

#include "../devices/tss_device.h"
#include "shop_profile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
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

struct InvoiceDocument {
    ShopProfile shop;
    QString number;
    QDateTime issuedAt; // UTC; printed in the shop's local time
    QString customerName;
    QStringList customerAddress;
    QString paymentText;
    std::vector<InvoiceLine> lines;
    qint64 totalCents = 0;
    TssData tss;
};

// A German invoice as a PDF (A4): shop, customer, lines, VAT per rate, net and gross totals, the
// fiscal device's data, invoice number and date. Needs a QGuiApplication (text layout uses fonts); any
// thread may render.
class InvoicePdf final {
public:
    static QString html(const InvoiceDocument& invoice);
    static QString title(const InvoiceDocument& invoice);
    static QByteArray render(const InvoiceDocument& invoice);
    // The PDF of an invoice's HTML.
    static QByteArray renderHtml(const QString& html, const QString& title);
};

} // namespace backend
