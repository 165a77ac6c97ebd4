#pragma once

#include "invoice_document.h"

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace backend {

// The texts of an invoice in the order it prints them, whichever writer lays them out: the shop, the
// customer, the heading with the invoice's facts, the lines, VAT per rate, the total, the fiscal
// device's data and the footer.
struct InvoiceContent {
    QString shopName;
    QStringList shopLines;                          // address, tax number, VAT id
    QStringList customerLines;                      // the name (may be empty), then the address
    QString heading;                                // "Rechnung", "Rechnung (Erstattung)"
    std::vector<std::pair<QString, QString>> facts; // {"Rechnungsnummer:", "RE-2026-000042"}, ...

    // Position, label, quantity, unit price, VAT and total: left, left, then right-aligned.
    static constexpr int kLineColumns = 6;
    QStringList lineHeader;
    std::vector<QStringList> lineRows;

    // Rate, net, VAT, gross: the rate left, the amounts right-aligned; the sum row in bold where the
    // HTML has it.
    static constexpr int kVatColumns = 4;
    QStringList vatHeader;
    std::vector<QStringList> vatRows;
    QStringList vatSum;

    QString total; // "Gesamtbetrag: 20,06 €", "Erstattungsbetrag: …"
    QString tssHeading;
    QStringList tssLines; // "Seriennummer: …", …
    QString footer;       // may be empty

    static InvoiceContent of(const InvoiceDocument& invoice);
};

} // namespace backend
