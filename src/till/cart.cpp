#include "till/cart.h"

#include <cmath>

using pocketbase::Json;

namespace {

// Weighed, typed-price and price-coded articles are one line per scan: each has its own weight or price.
bool sellsByThePiece(const Product& product) {
    const ProductSpecialType kind = product.specialType();
    return kind != ProductSpecialType::pricedByWeight && kind != ProductSpecialType::pricedByAmount &&
           kind != ProductSpecialType::priceCoded;
}

// A line is the same article when the internal product numbers agree. Products without an internal
// number only match themselves, so that two such products never end up in one line.
bool sameArticle(const Product& a, const Product& b) {
    if (a.internalProductCode() != b.internalProductCode())
        return false;
    return !a.internalProductCode().isEmpty() || a.id() == b.id();
}

// Return lines are 0 or negative; adding 0.0 turns −0.0 into 0.0 so no "-0.0" reaches the wire.
double returnAmount(double amount) {
    return -std::abs(amount) + 0.0;
}

} // namespace

CartItem::CartItem(Product product, double amount, std::shared_ptr<const CartItem> parent, bool isReturn)
    : m_product(std::move(product))
    , m_amount(amount)
    , m_parent(std::move(parent))
    , m_isReturn(isReturn) {}

qint64 CartItem::lineTotalCents() const {
    // Exactly, in thousandths of the amount (grams, thousandths of a piece or euro), the finest a till
    // line holds: the real product 0,145 kg × 100 ct is 14.4999… in binary and would round to 14 where
    // half a cent rounds away from zero to 15. The server computes its totals the same way.
    const qint64 product = std::llround(m_amount * 1000.0) * m_product.priceGrossCents();
    const qint64 cents = product / 1000;
    const qint64 rest = product % 1000;
    if (2 * std::llabs(rest) >= 1000)
        return cents + (product < 0 ? -1 : 1);
    return cents;
}

Cart::Cart(QObject* parent)
    : QObject(parent) {}

qsizetype Cart::indexOf(const CartItem* line) const {
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == line)
            return i;
    }
    return -1;
}

void Cart::setTssId(std::optional<QString> tssId) {
    if (m_tssId == tssId)
        return;
    m_tssId = std::move(tssId);
    Q_EMIT changed();
}

void Cart::scan(const Product& product, double amount) {
    if (sellsByThePiece(product) && !m_items.isEmpty()) {
        const Line newest = m_items.first(); // a copy: syncing reshapes the list
        if (!newest->isDeposit() && !newest->isReturn() && sameArticle(newest->product(), product)) {
            newest->m_amount += amount;
            syncDepositsFor(newest);
            Q_EMIT changed();
            return;
        }
    }
    auto line = std::make_shared<CartItem>(product, amount, nullptr, false);
    m_items.prepend(line);
    addDepositsFor(line, line.get());
    Q_EMIT changed();
}

void Cart::returnDeposit(const Product& product, double amount) {
    m_items.prepend(std::make_shared<CartItem>(product, returnAmount(amount), nullptr, true));
    Q_EMIT changed();
}

void Cart::updateAmount(const CartItem* line, double amount) {
    const qsizetype index = indexOf(line);
    if (index < 0)
        return;
    const Line item = m_items[index];
    if (item->isDeposit())
        return;
    if (item->isReturn()) {
        item->m_amount = returnAmount(amount);
    } else {
        item->m_amount = amount;
        syncDepositsFor(item);
    }
    Q_EMIT changed();
}

void Cart::remove(const CartItem* line) {
    const qsizetype index = indexOf(line);
    if (index < 0 || m_items[index]->isDeposit())
        return;
    const Line removed = m_items.takeAt(index);
    removeDepositsOf(removed.get());
    Q_EMIT changed();
}

void Cart::clear() {
    if (m_items.isEmpty() && !m_tssId)
        return;
    m_items.clear();
    m_tssId.reset();
    Q_EMIT changed();
}

qint64 Cart::totalCents() const {
    qint64 total = 0;
    for (const Line& line : m_items)
        total += line->lineTotalCents();
    return total;
}

Json Cart::toJson() const {
    Json lines = Json::array();
    for (const Line& line : m_items) {
        if (line->isDeposit())
            continue;
        Json entry = Json::object();
        entry["ean"] = line->product().ean();
        entry["internalProductCode"] = line->product().internalProductCode().toStdString();
        entry["amount"] = line->amount(); // a JSON real: whole values are written as 2.0
        if (line->isReturn())
            entry["isReturn"] = true;
        lines.push_back(std::move(entry));
    }
    return lines;
}

std::optional<QString> Cart::cartJson() const {
    if (m_items.isEmpty())
        return std::nullopt;
    return QString::fromStdString(toJson().dump());
}

// The k-th deposit link of the line's product becomes a line at position anchor + k.
void Cart::addDepositsFor(const Line& line, const CartItem* anchor) {
    const qsizetype anchorIndex = indexOf(anchor);
    qsizetype position = anchorIndex + 1;
    for (const DepositLink& link : line->product().deposits()) {
        m_items.insert(position++,
                       std::make_shared<CartItem>(link.product, line->amount() * link.quantity, line, false));
    }
}

void Cart::syncDepositsFor(const Line& line) {
    removeDepositsOf(line.get());
    addDepositsFor(line, line.get());
}

void Cart::removeDepositsOf(const CartItem* line) {
    m_items.removeIf([line](const Line& item) { return item->parent() == line; });
}
