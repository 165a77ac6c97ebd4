#include "invoice_content.h"

#include "../bookings/money.h"
#include "../bookings/shop_time.h"

namespace backend {

namespace {

QString dateTimeText(const QDateTime& utc, const QString& format) {
    return utc.isValid() ? toShopTime(utc).toString(format) : QStringLiteral("–");
}

} // namespace

InvoiceContent InvoiceContent::of(const InvoiceDocument& invoice) {
    const bool refund = invoice.totalCents < 0;
    InvoiceContent c;
    c.shopName = invoice.shop.name;
    c.shopLines = invoice.shop.address;
    if (!invoice.shop.taxNumber.isEmpty())
        c.shopLines.append(QStringLiteral("Steuernummer: %1").arg(invoice.shop.taxNumber));
    if (!invoice.shop.vatId.isEmpty())
        c.shopLines.append(QStringLiteral("USt-IdNr.: %1").arg(invoice.shop.vatId));

    c.customerLines.append(invoice.customerName);
    c.customerLines.append(invoice.customerAddress);

    c.heading = refund ? QStringLiteral("Rechnung (Erstattung)") : QStringLiteral("Rechnung");
    c.facts = {
        {QStringLiteral("Rechnungsnummer:"), invoice.number},
        {QStringLiteral("Rechnungsdatum:"), dateTimeText(invoice.issuedAt, QStringLiteral("dd.MM.yyyy"))},
        {QStringLiteral("Uhrzeit:"),
         dateTimeText(invoice.issuedAt, QStringLiteral("HH:mm")) + QStringLiteral(" Uhr")},
        {QStringLiteral("Zahlungsart:"), invoice.paymentText},
    };

    c.lineHeader = {QStringLiteral("Pos."),        QStringLiteral("Artikel"), QStringLiteral("Menge"),
                    QStringLiteral("Einzelpreis"), QStringLiteral("MwSt."),   QStringLiteral("Betrag")};
    int position = 0;
    for (const InvoiceLine& line : invoice.lines)
        c.lineRows.push_back({QString::number(++position), line.label, line.quantity, line.unitPrice,
                              QStringLiteral("%1 %").arg(line.vatPercent),
                              money::formatEuro(line.totalCents)});

    c.vatHeader = {QStringLiteral("MwSt.-Satz"), QStringLiteral("Netto"), QStringLiteral("MwSt."),
                   QStringLiteral("Brutto")};
    qint64 netTotal = 0;
    qint64 vatTotal = 0;
    for (const VatAmount& v : vatBreakdown(invoice.lines)) {
        netTotal += v.netCents;
        vatTotal += v.vatCents;
        c.vatRows.push_back({QStringLiteral("%1 %").arg(v.percent), money::formatEuro(v.netCents),
                             money::formatEuro(v.vatCents), money::formatEuro(v.grossCents)});
    }
    c.vatSum = {QStringLiteral("Summe"), money::formatEuro(netTotal), money::formatEuro(vatTotal),
                money::formatEuro(invoice.totalCents)};

    c.total = QStringLiteral("%1: %2").arg(
        refund ? QStringLiteral("Erstattungsbetrag") : QStringLiteral("Gesamtbetrag"),
        money::formatEuro(refund ? -invoice.totalCents : invoice.totalCents));

    const TssData& tss = invoice.tss;
    const QString longTime = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    c.tssHeading = QStringLiteral("TSS-Daten");
    c.tssLines = {QStringLiteral("Seriennummer: %1").arg(tss.serialNumber),
                  QStringLiteral("Transaktionsnummer: %1").arg(tss.transactionNumber),
                  QStringLiteral("Signaturzähler: %1").arg(tss.signatureCounter),
                  QStringLiteral("Beginn: %1").arg(dateTimeText(tss.startTime, longTime)),
                  QStringLiteral("Ende: %1").arg(dateTimeText(tss.endTime, longTime)),
                  QStringLiteral("Prozesstyp: %1").arg(tss.processType),
                  QStringLiteral("Prozessdaten: %1").arg(tss.processData),
                  QStringLiteral("Signatur: %1").arg(tss.signature)};
    c.footer = invoice.shop.footer;
    return c;
}

} // namespace backend
