#include "purchase_booking.h"
#include "../common/clock.h"

#include "../devices/tss_device.h"
#include "../files/file_storage.h"
#include "../invoices/invoice_pdf.h"
#include "../server_context.h"
#include "../store/domain_error.h"
#include "../store/invoice_jobs.h"
#include "../store/record_store.h"
#include "money.h"
#include "shop_time.h"

#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace backend {

namespace {

QString quantityText(const PricedLine& line) {
    static const QLocale german(QLocale::German, QLocale::Germany);
    switch (line.kind) {
    case ProductKind::PricedByWeight:
        return german.toString(line.amount, 'f', 3) + QStringLiteral(" kg");
    case ProductKind::PricedByAmount:
        return QString::number(line.stockPieces());
    default:
        return QString::number(static_cast<qint64>(line.amount));
    }
}

QString unitPriceText(const PricedLine& line) {
    switch (line.kind) {
    case ProductKind::PricedByWeight:
        return money::formatEuro(line.unitPriceCents) + QStringLiteral("/kg");
    case ProductKind::PricedByAmount:
        // A typed price: the line's amount is the price of the one article.
        return money::formatEuro(std::llabs(line.totalCents));
    default:
        return money::formatEuro(line.unitPriceCents);
    }
}

std::vector<InvoiceLine> invoiceLines(const PricedCart& cart) {
    std::vector<InvoiceLine> out;
    for (const PricedLine& line : cart.lines) {
        InvoiceLine l;
        l.label = line.isReturn ? QStringLiteral("%1 (Rückgabe)").arg(line.label()) : line.label();
        l.quantity = quantityText(line);
        l.unitPrice = unitPriceText(line);
        l.vatPercent = line.vatPercent;
        l.totalCents = line.totalCents;
        out.push_back(std::move(l));
    }
    if (cart.priceDifferenceCents != 0) {
        InvoiceLine l;
        l.label = QStringLiteral("Preisänderung seit dem Scannen");
        l.vatPercent = cart.priceDifferenceVatPercent();
        l.totalCents = cart.priceDifferenceCents;
        out.push_back(std::move(l));
    }
    return out;
}

QStringList invoiceAddress(const Record& group) {
    QStringList out;
    for (const char* field : {"invoice_recipient", "invoice_street"}) {
        const QString text = group.text(QString::fromLatin1(field)).trimmed();
        if (!text.isEmpty())
            out.append(text);
    }
    const QString city = QStringLiteral("%1 %2")
                             .arg(group.text(QStringLiteral("invoice_postcode")).trimmed(),
                                  group.text(QStringLiteral("invoice_city")).trimmed())
                             .trimmed();
    if (!city.isEmpty())
        out.append(city);
    return out;
}

} // namespace

QString paymentMethodText(PaymentMethod method) {
    return method == PaymentMethod::CardTerminal ? QStringLiteral("sumup") : QStringLiteral("payment_card");
}

void requireExpectedTotal(const PricedCart& cart, qint64 expectedTotalCents) {
    if (cart.totalCents == expectedTotalCents)
        return;
    throw DomainError::invalidField(
        "expectedGrossTotal", "validation_total_mismatch",
        QStringLiteral("Der Betrag stimmt nicht mehr: an der Kasse %1, nach aktuellen Preisen %2. Bitte "
                       "den Warenkorb prüfen.")
            .arg(money::formatEuro(expectedTotalCents), money::formatEuro(cart.totalCents)));
}

PurchaseBooking::PurchaseBooking(ServerContext& context)
    : m_context(context) {}

std::optional<Record> bookedRepeat(const RecordStore& store, const QString& field, const QString& key,
                                   const QString& cartText, qint64 expectedTotalCents) {
    if (key.isEmpty())
        return std::nullopt;
    std::optional<Record> purchase =
        store.findFirstBy(store.collection(QStringLiteral("purchases")), field, key);
    if (!purchase)
        return std::nullopt;
    const Json& total = purchase->value(QStringLiteral("total_cents"));
    if (!total.is_number_integer() || total.get<qint64>() != expectedTotalCents)
        return std::nullopt;
    // Priced as the booking priced it: a terminal sale was settled at what the terminal took.
    PricedCart cart = CartPricer(store).price(cartText);
    if (cart.totalCents != expectedTotalCents)
        cart.settleAt(expectedTotalCents);
    if (purchase->value(QStringLiteral("cart")) != cart.toJson())
        return std::nullopt;
    return purchase;
}

void PurchaseBooking::checkTss(const QString& tssId) const {
    if (!tssId.isEmpty())
        TssDevice(m_context.store).requireOpen(tssId);
}

QString PurchaseBooking::nextInvoiceNumber(const QDateTime& now) const {
    // "RE-2026-000042": numbered per calendar year; the zero padding keeps text order numeric.
    const QString prefix = QStringLiteral("RE-%1-").arg(shopDate(now).year());
    // A range rather than substr(), so the lookup is an index search: "." follows "-".
    Rows q = m_context.store.database().exec(
        QStringLiteral(
            "SELECT MAX(\"invoice_number\") FROM \"purchases\" WHERE \"invoice_number\" >= :from AND "
            "\"invoice_number\" < :to"),
        {{QStringLiteral(":from"), prefix}, {QStringLiteral(":to"), prefix.chopped(1) + QLatin1Char('.')}});
    const qint64 last = q.next() ? q.value(0).toString().mid(prefix.size()).toLongLong() : 0;
    return prefix + QStringLiteral("%1").arg(last + 1, 6, 10, QLatin1Char('0'));
}

BookedPurchase PurchaseBooking::book(const PurchaseOrder& order) {
    RecordStore& store = m_context.store;
    if (!store.inTransaction())
        throw std::logic_error("a purchase is booked inside the booking's transaction");

    TssDevice device(store);
    const Record open = order.tssId.isEmpty() ? device.startInternal() : device.requireOpen(order.tssId);
    const Record tss =
        device.finish(open, TssReceipt{order.cart.grossCentsByVatPercent(), order.cart.totalCents});

    const QDateTime now = Clock::nowUtc();
    const QString invoiceNumber = nextInvoiceNumber(now);
    const QString purchaseId = newRecordId();

    InvoiceDocument invoice;
    invoice.shop = ShopProfile::load(m_context.dataDir);
    invoice.number = invoiceNumber;
    invoice.issuedAt = now;
    if (order.group) {
        invoice.customerName = order.group->text(QStringLiteral("name"));
        invoice.customerAddress = invoiceAddress(*order.group);
    }
    invoice.paymentText =
        order.paymentCard
            ? QStringLiteral("Bezahlkarte %1").arg(order.paymentCard->text(QStringLiteral("code")))
            : QStringLiteral("Kartenzahlung am Kartenterminal");
    invoice.lines = invoiceLines(order.cart);
    invoice.totalCents = order.cart.totalCents;
    invoice.tss = TssData::fromRecord(tss);

    const CollectionDef& purchases = store.collection(QStringLiteral("purchases"));
    // The number and the content are fixed here; laying out the PDF waits until after the commit.
    const QString fileName = FileStorage::makeName(QStringLiteral("Rechnung %1.pdf").arg(invoiceNumber));
    InvoiceJobs(store.database())
        .add(InvoiceJobs::Job{purchaseId, fileName, InvoicePdf::title(invoice), QString(), invoice.toJson()});
    if (m_context.faults.exitAfterInvoiceFile)
        std::_Exit(86); // stands in for a kill: no rollback, no clean-up

    Json data = Json::object();
    data["id"] = toStd(purchaseId);
    data["created"] = toStd(formatTimestamp(now));
    data["group"] = order.group ? toStd(order.group->id) : "";
    data["payment_method"] = toStd(paymentMethodText(order.method));
    data["total_cents"] = order.cart.totalCents;
    data["cart"] = order.cart.toJson();
    data["tss_transaction"] = toStd(tss.id);
    data["sumup_transaction"] = toStd(order.sumupTransactionId);
    data["invoice"] = toStd(fileName);
    data["created_by"] = toStd(order.userId);
    data["payment_card"] = order.paymentCard ? toStd(order.paymentCard->id) : "";
    data["invoice_number"] = toStd(invoiceNumber);
    data["price_difference_cents"] = order.cart.priceDifferenceCents;
    data["tss_transaction_number"] = invoice.tss.transactionNumber;
    data["tss_signature_counter"] = invoice.tss.signatureCounter;
    data["tss_start_time"] = toStd(formatTimestamp(invoice.tss.startTime));
    data["tss_end_time"] = toStd(formatTimestamp(invoice.tss.endTime));
    data["tss_process_data"] = toStd(invoice.tss.processData);
    data["tss_signature"] = toStd(invoice.tss.signature);
    const Record purchase = store.create(purchases, data);

    // One movement per product and direction: sold pieces leave the stock, returned ones come back.
    struct Movement {
        Record product;
        qint64 sold = 0;
        qint64 returned = 0;
    };
    std::vector<Movement> movements;
    for (const PricedLine& line : order.cart.lines) {
        const qint64 pieces = line.stockPieces();
        if (pieces == 0)
            continue;
        auto it = std::find_if(movements.begin(), movements.end(),
                               [&](const Movement& m) { return m.product.id == line.product.id; });
        if (it == movements.end())
            it = movements.insert(movements.end(), Movement{line.product});
        (pieces > 0 ? it->sold : it->returned) += std::llabs(pieces);
    }
    const CollectionDef& stockMovements = store.collection(QStringLiteral("stock_movements"));
    const CollectionDef& products = store.collection(QStringLiteral("products"));
    const QString note = QStringLiteral("Rechnung %1").arg(invoiceNumber);
    for (const Movement& m : movements) {
        for (const auto& [type, quantity] : {std::pair{"sale", -m.sold}, std::pair{"return", m.returned}}) {
            if (quantity == 0)
                continue;
            Json movement = Json::object();
            movement["product"] = toStd(m.product.id);
            movement["quantity"] = quantity;
            movement["type"] = type;
            movement["purchase"] = toStd(purchase.id);
            movement["note"] = toStd(note);
            store.create(stockMovements, movement);
        }
        // The stock as it is inside this transaction, not as it was when the cart was priced.
        const std::optional<Record> current = store.findById(products, m.product.id);
        const Json& stock = current ? current->value(QStringLiteral("stock")) : Json();
        Json change = Json::object();
        change["stock"] = (stock.is_number_integer() ? stock.get<qint64>() : 0) - m.sold + m.returned;
        store.update(products, m.product.id, change);
    }

    return BookedPurchase{purchase, tss};
}

} // namespace backend
