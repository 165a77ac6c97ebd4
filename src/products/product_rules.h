#pragma once

// The rules of the product editor that need no widgets: the checks of each field (run when the user
// saves, each giving its first failing message), the conversions between the fields' texts and the
// product route's body, and the mapping of the route's validation answers onto the fields.

#include "common/types.h"
#include "pocketbase/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace product_rules {

std::optional<QString> checkName(const QString& text);
std::optional<QString> checkInternalNumber(const QString& text);
std::optional<QString> checkEan(const QString& text, ProductSpecialType type);
std::optional<QString> checkPrice(const QString& text);
std::optional<QString> checkShortcode(const QString& text);

// The EAN as the user reads it. A product keeps its EAN as a number, which drops the leading zeros of
// an EAN-13 such as 0012345678905; a number of 9 to 12 digits can only be such an EAN and gets its
// zeros back. Everything else (a price-coded product's seven digits, an EAN-8, 0) is written as it is.
QString eanText(qint64 ean);

// An EAN-13 that starts with zeros keeps its digits through the number it is stored as: at most four
// leading zeros (the number still has 9 digits or more, so eanText restores them).
bool keepsLeadingZeros(const QString& digits);

// What the editor saves, in the order of the route's body.
struct ProductDraft {
    QString name;
    QString ean;
    QString internalCode;
    QString price;
    QString shortcode;
    int vat = 7;
    ProductSpecialType specialType = ProductSpecialType::normal;
    bool hasDeposit = false;
    QList<DepositLink> deposits; // sent only while hasDeposit is set

    // {"name", "ean", "internal_product_no", "price_gross_cents", "vat", "special_type", "shortcode",
    // "is_active": true, "deposits": [...]}; the fields must have passed their checks.
    pocketbase::Json toJson() const;
};

// Where a refused save is shown: under one of the fields, or in the toast of the deposit links.
enum class SaveErrorTarget { none, ean, internalNumber, name, price, shortcode, deposits };

struct MappedSaveError {
    SaveErrorTarget target = SaveErrorTarget::none;
    QString message; // empty without a target
};

// Maps the "data" object of a refused save: a duplicate EAN onto the EAN field, a missing or malformed
// internal number onto its field; any other refusal of a field the editor shows (name, EAN, price,
// shortcode, a deposit link) onto that field with the backend's German message; anything else has no
// target.
MappedSaveError validationError(const pocketbase::Json& data);

} // namespace product_rules
