#pragma once

// The rules for codes typed or scanned at the till that need no backend: which product field a code
// is searched by, the EAN check digit and price-coded barcodes. (BarcodeInfo::handleCodedPrice is
// declared with the record models in types.h and implemented here, in barcode.cpp.)

#include "common/types.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace helpers {

// The check digit over every digit of the text, weights 1, 3, 1, 3, … from the left:
// for 12 digits the EAN-13 check digit. std::nullopt unless the text is one or more ASCII digits.
std::optional<int> determineEANchecksum(QStringView digits);

} // namespace helpers

namespace barcode {

// How a code is looked up, tried in this order; there is no fall-back from one kind to another.
enum class CodeKind {
    priceCoded,     // 13 characters starting "24": decoded, then its product EAN is searched
    ean,            // 7 or more digits
    internalNumber, // exactly 6 digits; price-coded products are not found this way
    shortcode,      // 3 or 4 digits
    unsearchable,   // 1, 2 or 5 digits, or anything that is not digits: reported as not found
};

CodeKind classify(QStringView code);

// 13 characters starting "24". Whether it decodes is BarcodeInfo::handleCodedPrice's verdict.
bool isPriceCodedBarcode(QStringView code);

// The one list query (on `products`, one record, deposits expanded) that finds the active product
// for a code by its length. Not used for the price-coded decoding, which searches the product EAN.
struct ProductQuery {
    QString filter;
    bool excludePriceCoded = false; // a price-coded product found by it counts as not found
};

// The expand text that brings each product's deposit links and their deposit products along.
inline constexpr QStringView kProductExpand = u"product_deposits_via_product.deposit";

// std::nullopt for codes that are not searched at all (lengths 0, 1, 2 and 5, or not all digits).
std::optional<ProductQuery> productQueryFor(QStringView code);

// The product of a decoded price-coded barcode as sold: the whole barcode as its EAN, the encoded
// price, no deposit links. `code` must be the barcode `info` was decoded from.
Product pricedCopy(const Product& product, QStringView code, const BarcodeInfo& info);

} // namespace barcode
