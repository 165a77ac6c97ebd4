#pragma once

#include "invoice_content.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace backend {

// The invoice's fixed layout on A4 pages, written as a PDF of its own (pdf::Document) in the standard
// fonts: the shop, the customer, the heading with the invoice's facts, the lines table (its header
// repeated on every page it runs onto), VAT per rate, the total, the fiscal device's data and the
// footer, the page number at the bottom right. Text runs of white space count as one space, as in
// HTML; a text too wide for its column wraps at spaces, a word too wide at any letter.
//
// std::nullopt when a text has a character the standard fonts cannot show (see pdf::toWinAnsi): such
// an invoice needs fonts embedded, which this layout does not do.
class InvoiceLayout final {
public:
    static std::optional<QByteArray> render(const InvoiceContent& content, const QString& title);
};

} // namespace backend
