#include "cart_pricing.h"

#include "../store/domain_error.h"
#include "../store/record_store.h"
#include "money.h"

#include <cmath>

namespace backend {

namespace {

constexpr double kMaxAmount = 100000.0;
constexpr qint64 kMaxLineCents = 1000000000; // 10 million euros

const QString kCheckCart = QStringLiteral("Bitte den Warenkorb prüfen.");

[[noreturn]] void refuse(const QString& message) {
    throw DomainError::invalidField("cart", "validation_invalid_cart", message);
}

[[noreturn]] void refuseLine(qsizetype position, const QString& problem) {
    refuse(QStringLiteral("Warenkorb, Position %1: %2 %3").arg(position).arg(problem, kCheckCart));
}

bool isWhole(double value) {
    return std::floor(value) == value;
}

QString quotedName(const Record& product) {
    return QStringLiteral("„%1“").arg(product.text(QStringLiteral("name")));
}

qint64 integerField(const Record& record, const QString& field) {
    const Json& v = record.value(field);
    if (v.is_number_integer())
        return v.get<qint64>();
    return v.is_number() ? static_cast<qint64>(std::llround(v.get<double>())) : 0;
}

} // namespace

ProductKind productKind(const Record& product) {
    const QString type = product.text(QStringLiteral("special_type"));
    if (type == QLatin1String("deposit"))
        return ProductKind::Deposit;
    if (type == QLatin1String("priced_by_weight"))
        return ProductKind::PricedByWeight;
    if (type == QLatin1String("priced_by_amount"))
        return ProductKind::PricedByAmount;
    if (type == QLatin1String("price_coded"))
        return ProductKind::PriceCoded;
    return ProductKind::Normal;
}

QString PricedLine::label() const {
    return product.text(QStringLiteral("name"));
}

bool PricedLine::isSoldByPiece() const {
    return kind != ProductKind::PricedByWeight && kind != ProductKind::PricedByAmount;
}

qint64 PricedLine::stockPieces() const {
    if (isSoldByPiece())
        return static_cast<qint64>(std::llround(amount));
    return amount > 0 ? 1 : (amount < 0 ? -1 : 0);
}

std::map<int, qint64> PricedCart::grossCentsByVatPercent() const {
    std::map<int, qint64> out;
    for (const PricedLine& line : lines)
        out[line.vatPercent] += line.totalCents;
    return out;
}

Json PricedCart::toJson() const {
    Json out = Json::array();
    for (const PricedLine& line : lines) {
        Json item = Json::object();
        item["product"] = toStd(line.product.id);
        item["name"] = toStd(line.label());
        item["internal_product_no"] = toStd(line.product.text(QStringLiteral("internal_product_no")));
        item["ean"] = line.ean;
        item["special_type"] = line.product.value(QStringLiteral("special_type"));
        item["amount"] = line.amount;
        item["unit_price_cents"] = line.unitPriceCents;
        item["vat"] = line.vatPercent;
        item["total_cents"] = line.totalCents;
        item["is_return"] = line.isReturn;
        item["deposit_for"] = line.parent >= 0 ? Json(line.parent) : Json(nullptr);
        out.push_back(std::move(item));
    }
    return out;
}

std::optional<PriceCodedBarcode> decodePriceCodedBarcode(const QString& code, QString* error) {
    error->clear();
    if (code.size() != 13 || !code.startsWith(QLatin1String("24")))
        return std::nullopt;
    for (const QChar c : code) {
        if (!c.isDigit()) {
            *error = QStringLiteral("Ungültige EAN: darf nur aus Ziffern bestehen");
            return std::nullopt;
        }
    }
    if (code[6] != QLatin1Char('0')) {
        *error = QStringLiteral("Kein codierter Preis");
        return std::nullopt;
    }
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += code[i].digitValue() * (i % 2 == 0 ? 1 : 3);
    if ((10 - sum % 10) % 10 != code[12].digitValue()) {
        *error = QStringLiteral("Prüfziffer stimmt nicht");
        return std::nullopt;
    }
    return PriceCodedBarcode{code.left(7).toLongLong(), code.mid(7, 5).toLongLong()};
}

CartPricer::CartPricer(const RecordStore& store)
    : m_store(store) {}

QList<Record> CartPricer::activeProducts(RecordStore::FieldMatch match) const {
    match.append({QStringLiteral("is_active"), true});
    return m_store.findAllBy(m_store.collection(QStringLiteral("products")), match);
}

std::optional<Record> CartPricer::activeProduct(RecordStore::FieldMatch match) const {
    match.append({QStringLiteral("is_active"), true});
    return m_store.findFirstBy(m_store.collection(QStringLiteral("products")), match);
}

void CartPricer::addDepositLines(PricedCart& cart, int parentIndex) const {
    const PricedLine parent = cart.lines[static_cast<size_t>(parentIndex)];
    const CollectionDef& products = m_store.collection(QStringLiteral("products"));
    const QList<Record> links = m_store.findAllBy(m_store.collection(QStringLiteral("product_deposits")),
                                                  {{QStringLiteral("product"), parent.product.id}});
    for (const Record& link : links) {
        // A link whose deposit product is gone cannot be priced; the till could not have shown it either.
        const std::optional<Record> deposit =
            m_store.findById(products, link.text(QStringLiteral("deposit")));
        if (!deposit)
            continue;
        PricedLine line;
        line.product = *deposit;
        line.kind = productKind(*deposit);
        line.amount = parent.amount * static_cast<double>(integerField(link, QStringLiteral("quantity")));
        line.unitPriceCents = integerField(*deposit, QStringLiteral("price_gross_cents"));
        line.vatPercent = static_cast<int>(integerField(*deposit, QStringLiteral("vat")));
        line.totalCents =
            money::roundHalfAwayFromZero(line.amount * static_cast<double>(line.unitPriceCents));
        line.parent = parentIndex;
        line.ean = integerField(*deposit, QStringLiteral("ean"));
        cart.lines.push_back(std::move(line));
    }
}

PricedCart CartPricer::price(const QString& cartText) const {
    const std::optional<Json> parsed = parseJson(cartText.toUtf8());
    if (!parsed || !parsed->is_array())
        refuse(
            QStringLiteral("Der Warenkorb ist unlesbar (erwartet wird eine JSON-Liste). %1").arg(kCheckCart));
    if (parsed->empty())
        refuse(QStringLiteral("Der Warenkorb ist leer."));
    if (parsed->size() > static_cast<size_t>(kMaxLines))
        refuse(QStringLiteral("Der Warenkorb hat mehr als %1 Positionen.").arg(kMaxLines));

    PricedCart cart;
    qsizetype position = 0;
    for (const Json& item : *parsed) {
        ++position;
        if (!item.is_object())
            refuseLine(position, QStringLiteral("Die Position ist unlesbar."));
        const auto ean = item.find("ean");
        const auto code = item.find("internalProductCode");
        const auto amount = item.find("amount");
        const auto isReturn = item.find("isReturn");
        if (ean == item.end() || !ean->is_number_integer() || ean->get<qint64>() < 0)
            refuseLine(position, QStringLiteral("Die EAN fehlt oder ist keine Zahl."));
        if (code == item.end() || !code->is_string())
            refuseLine(position, QStringLiteral("Die Artikelnummer fehlt."));
        if (amount == item.end() || !amount->is_number() || !std::isfinite(amount->get<double>()) ||
            std::fabs(amount->get<double>()) > kMaxAmount)
            refuseLine(position, QStringLiteral("Die Menge fehlt oder ist ungültig."));
        if (isReturn != item.end() && !isReturn->is_boolean())
            refuseLine(position, QStringLiteral("Die Rückgabe-Angabe ist ungültig."));

        PricedLine line;
        line.amount = amount->get<double>() + 0.0;
        line.isReturn = isReturn != item.end() && isReturn->get<bool>();
        const QString internalNo = fromStd(code->get<std::string>());
        const QString eanText = QString::number(ean->get<qint64>());

        std::optional<Record> product;
        if (!internalNo.isEmpty())
            product = activeProduct({{QStringLiteral("internal_product_no"), internalNo}});
        if (product && productKind(*product) != ProductKind::PriceCoded) {
            line.unitPriceCents = integerField(*product, QStringLiteral("price_gross_cents"));
            line.ean = integerField(*product, QStringLiteral("ean"));
        } else {
            QString barcodeError;
            const std::optional<PriceCodedBarcode> barcode = decodePriceCodedBarcode(eanText, &barcodeError);
            if (!barcodeError.isEmpty())
                refuseLine(position, QStringLiteral("Preis-Barcode %1: %2.").arg(eanText, barcodeError));
            if (barcode) {
                const std::optional<Record> coded =
                    activeProduct({{QStringLiteral("ean"), barcode->productEan},
                                   {QStringLiteral("special_type"), QStringLiteral("price_coded")}});
                if (!coded || (product && product->id != coded->id))
                    refuseLine(
                        position,
                        QStringLiteral("Zum Preis-Barcode %1 gibt es keinen Artikel (mehr).").arg(eanText));
                product = coded;
                line.unitPriceCents = barcode->priceCents;
                line.ean = ean->get<qint64>();
            } else if (product) {
                refuseLine(position,
                           QStringLiteral("Für %1 fehlt der Preis-Barcode.").arg(quotedName(*product)));
            } else if (internalNo.isEmpty() && ean->get<qint64>() > 0) {
                // Articles without an internal number are known by their EAN alone.
                for (const Record& candidate :
                     activeProducts({{QStringLiteral("ean"), ean->get<qint64>()}})) {
                    if (productKind(candidate) != ProductKind::PriceCoded) {
                        product = candidate;
                        break;
                    }
                }
                if (product) {
                    line.unitPriceCents = integerField(*product, QStringLiteral("price_gross_cents"));
                    line.ean = ean->get<qint64>();
                }
            }
        }
        if (!product)
            refuseLine(position, QStringLiteral("Der Artikel %1 ist nicht (mehr) im Sortiment.")
                                     .arg(internalNo.isEmpty() ? eanText : internalNo));

        line.product = *product;
        line.kind = productKind(*product);
        line.vatPercent = static_cast<int>(integerField(*product, QStringLiteral("vat")));
        if (line.vatPercent != 0 && line.vatPercent != 7 && line.vatPercent != 19)
            refuseLine(position, QStringLiteral("%1 hat keinen gültigen Mehrwertsteuersatz (0, 7 oder 19 %).")
                                     .arg(quotedName(*product)));
        if (line.isReturn && line.amount > 0)
            refuseLine(position, QStringLiteral("Eine Rückgabe muss eine negative Menge haben."));
        if (line.isSoldByPiece() && !isWhole(line.amount))
            refuseLine(
                position,
                QStringLiteral("Die Menge von %1 muss eine ganze Zahl sein.").arg(quotedName(*product)));
        line.totalCents =
            money::roundHalfAwayFromZero(line.amount * static_cast<double>(line.unitPriceCents));
        if (std::llabs(line.totalCents) > kMaxLineCents)
            refuseLine(position, QStringLiteral("Der Betrag von %1 ist zu hoch.").arg(quotedName(*product)));

        const int index = static_cast<int>(cart.lines.size());
        const bool hasDeposits = !line.isReturn && line.kind != ProductKind::PriceCoded;
        cart.lines.push_back(std::move(line));
        // Deposit lines follow their line as the till builds them: not for returns, and not for
        // price-coded articles, whose priced copy carries no deposit links.
        if (hasDeposits)
            addDepositLines(cart, index);
    }
    for (const PricedLine& line : cart.lines)
        cart.totalCents += line.totalCents;
    return cart;
}

} // namespace backend
