#pragma once

// Backend helper operations of the till, the service desk and the product screens. They all go
// through the one backend client `pb`.
//
// Lookups give none instead of failing. The payment operations give a PaymentOutcome with exactly one
// of response and error. Every other backend failure arrives as pocketbase::ClientException.
// Coroutines take their parameters by value.

#include "common/types.h"
#include "pocketbase/json.h"
#include "pocketbase/pocketbase.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace api {

// The one backend client `pb`. Before start-up has created it, throws a pocketbase::ClientException
// with status 0, as if the backend could not be reached.
pocketbase::PocketBase& backend();

// A scanned or typed code at the till, price-coded barcodes included.
// - 13 characters starting "24": decoded as a price-coded barcode. The product with the barcode's
//   seven-digit EAN comes back as a priced copy: the whole barcode is its EAN and the encoded cents
//   are its price. A barcode that cannot be decoded throws ProductLookupError with the German reason.
// - Anything else: searchProductByEAN(code).
// Exactly one backend request, or none for codes that are never searched.
QCoro::Task<std::optional<Product>> lookupProductByBarcode(QString code);

// The product screen's lookup: as lookupProductByBarcode, but a price-coded product is also found by
// its own seven-digit EAN, so the back office opens it instead of offering to create it again.
QCoro::Task<std::optional<Product>> lookupProductForInventory(QString code);

// The active product for an all-digit code, chosen by its length: 7 digits or more by EAN, 6 by
// internal product number (price-coded products are not sold that way), 3 or 4 by shortcode. Other
// lengths send nothing. One list request of one record with the deposit links expanded.
// Never fails: a backend error or a record that cannot be read gives none.
QCoro::Task<std::optional<Product>> searchProductByEAN(QString code);

// Up to 10 active products whose name contains `query` (bound as an escaped string value), sorted by
// name, deposit links expanded. Outside inventory mode price-coded products are left out, because
// they can only be sold by their barcode. A backend error gives an empty list; a record that cannot
// be read throws RecordFormatError.
QCoro::Task<QList<Product>> searchProductsByName(QString query, bool inventoryMode);

// The payment card whose code equals `code` exactly (bound as a filter parameter, so quotes and
// operators in a scanned code are matched literally), with its group. None when no card matches or
// the backend refuses; a backend without answer throws ProductLookupError (German, says so), a record
// without code, flag or group throws RecordFormatError.
QCoro::Task<std::optional<PaymentCard>> searchPaymentCardByCode(QString code);

// The answer of a payment route: either the response object or the text to show for a refusal.
struct PaymentOutcome {
    std::optional<pocketbase::Json> response; // a JSON object: "new_balance", optionally "reminder"
    std::optional<QString> error;

    bool succeeded() const { return response.has_value(); }
};

// The cart total as the payment routes expect it: euros with exactly two decimals and a point.
// 1250 → "12.50", -350 → "-3.50", -5 → "-0.05", 0 → "0.00".
QString expectedGrossTotalText(qint64 totalCents);

// POST api/fennaquist/payment/{card code as one path segment} with
// {"cart": cart JSON as a string, "expectedGrossTotal": text, "tss_id": the TSS id or ""}.
// A refusal (any backend client error) gives the body's non-empty "message", else a German text: that
// the server did not answer (the payment may be booked; repeating it is safe), or "Zahlung fehlgeschlagen".
// A success answer that is not a JSON object throws RecordFormatError.
QCoro::Task<PaymentOutcome> processPaymentWithPaymentCard(QString cartJson, QString cardCode,
                                                          QString expectedGrossTotal,
                                                          std::optional<QString> tssId);

// POST api/fennaquist/payment/ec with {"cart": cart JSON as a string, "expectedGrossTotal": text,
// "tss_id": the TSS id or "", "sumup_tx_id": the id of the terminal's sumup_transactions record}.
// The answer carries "purchase_id" and "invoice_url". Refusals and unreadable answers as above.
QCoro::Task<PaymentOutcome> processPaymentWithEc(QString cartJson, QString expectedGrossTotal,
                                                 QString sumupTransactionId, std::optional<QString> tssId);

} // namespace api
