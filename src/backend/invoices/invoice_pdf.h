#pragma once

#include "invoice_content.h"
#include "invoice_document.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace backend {

// A German invoice as a PDF (A4): shop, customer, lines, VAT per rate, net and gross totals, the
// fiscal device's data, invoice number and date. Any thread may render.
//
// render() writes the invoice's fixed layout itself (InvoiceLayout: the PDF standard fonts, nothing
// embedded, no text engine); an invoice with text those fonts cannot show (Cyrillic, emoji) goes the
// way of renderHtml() instead, which lays out HTML with Qt's text engine and embeds the fonts it takes
// (it needs a QGuiApplication). Statements and the daily closing use renderHtml() for their own HTML.
class InvoicePdf final {
public:
    static QString html(const InvoiceDocument& invoice);
    static QString title(const InvoiceDocument& invoice);
    static QByteArray render(const InvoiceDocument& invoice);
    // The PDF of an invoice's HTML, through Qt's text engine.
    static QByteArray renderHtml(const QString& html, const QString& title);
};

} // namespace backend
