#include "daily_closing.h"

#include "../common/clock.h"
#include "../store/closing_queries.h"
#include "../store/domain_error.h"
#include "../store/record_store.h"
#include "cart_pricing.h"
#include "money.h"
#include "shop_time.h"

#include <QDir>
#include <QLockFile>
#include <QSet>
#include <map>

namespace backend {

QDateTime closingNow() {
    return Clock::nowUtc();
}

namespace daily_closing {

namespace {

const QString kClosings = QStringLiteral("closings");
const QString kVatTotals = QStringLiteral("closing_vat_totals");
const QString kPaymentTotals = QStringLiteral("closing_payment_totals");

qint64 intOf(const Json& value) {
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

qint64 intOf(const Record& record, const char* field) {
    return intOf(record.value(QString::fromLatin1(field)));
}

QDateTime parseStamp(const QString& text) {
    QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz'Z'"));
    dt.setTimeZone(QTimeZone::utc());
    return dt;
}

QString originText(Origin origin) {
    switch (origin) {
    case Origin::CommandLine:
        return QStringLiteral("command_line");
    case Origin::Schedule:
        return QStringLiteral("schedule");
    case Origin::Route:
        break;
    }
    return QStringLiteral("route");
}

} // namespace

Figures compute(const RecordStore& store, const Scope& scope) {
    Figures f;
    const QSet<QString> topups = closing_queries::topupPurchases(store.database(), scope);
    const QVariantMap& binds = scope.binds;
    const QList<Record> purchases =
        store.select(store.collection(QStringLiteral("purchases")),
                     QStringLiteral("WHERE %1 ORDER BY t0.\"tss_transaction_number\", t0.rowid")
                         .arg(scope.purchases(QStringLiteral("t0"))),
                     binds);
    for (const Record& p : purchases) {
        f.noteReceipt(intOf(p, "tss_transaction_number"));
        f.noteTime(p.created);
        const QString invoice = p.text(QStringLiteral("invoice_number"));
        if (!invoice.isEmpty()) {
            if (f.firstInvoice.isEmpty() || invoice < f.firstInvoice)
                f.firstInvoice = invoice;
            f.lastInvoice = qMax(f.lastInvoice, invoice);
        }
        const qint64 total = intOf(p, "total_cents");
        if (p.text(QStringLiteral("payment_method")) == QLatin1String("sumup")) {
            f.terminal += total;
            ++f.terminalCount;
        } else {
            f.balance += total;
            ++f.balanceCount;
        }
        if (topups.contains(p.id))
            continue;
        f.gross += total;
        const Json& cart = p.value(QStringLiteral("cart"));
        // VAT per receipt: every receipt's figures are final, and the closing is their sum.
        for (const auto& [rate, gross] :
             storedGrossCentsByVatPercent(cart, intOf(p, "price_difference_cents"))) {
            const qint64 net = money::netOfGross(gross, rate);
            f.grossByRate[rate] += gross;
            auto& [netSum, vatSum] = f.netVatByRate[rate];
            netSum += net;
            vatSum += gross - net;
        }
        if (cart.is_array()) {
            for (const Json& line : cart) {
                if (!line.is_object() || line.value("special_type", Json()) != "deposit")
                    continue;
                const qint64 cents = intOf(line.value("total_cents", Json()));
                (cents >= 0 ? f.depositSold : f.depositReturned) += cents;
            }
        }
    }
    for (const closing_queries::AbortedReceipt& aborted :
         closing_queries::abortedReceipts(store.database(), scope)) {
        ++f.aborted;
        f.noteReceipt(aborted.transactionNumber);
        f.noteTime(aborted.finishedAt);
    }
    for (const closing_queries::AccountBooking& booking :
         closing_queries::accountBookings(store.database(), scope)) {
        f.noteTime(booking.created);
        if (booking.type == QLatin1String("topup_ec")) {
            f.topupTerminal += booking.amountCents;
        } else if (booking.type == QLatin1String("topup_transfer")) {
            f.topupTransfer += booking.amountCents;
            f.transfer += booking.amountCents;
            ++f.transferCount;
        }
    }
    return f;
}

Record make(RecordStore& store, const QString& dataDir, Origin origin, const QString& userId) {
    QLockFile lock(QDir(dataDir).filePath(QString::fromLatin1(kLockFile)));
    if (!lock.tryLock(0))
        throw DomainError::conflict(QStringLiteral(
            "Ein Tagesabschluss wird gerade erstellt. Bitte warten und dann erneut versuchen."));

    WriteTransaction tx(store);
    Database& db = store.database();
    const QDateTime now = closingNow();
    const CollectionDef& closings = store.collection(kClosings);
    std::optional<Record> previous;
    {
        const QList<Record> last = store.findAllBy(closings, {}, {{QStringLiteral("-number")}, 1});
        if (!last.isEmpty())
            previous = last.first();
    }
    const QString id = newRecordId();
    closing_queries::takeBookings(db, id);
    const Figures f = compute(store, Scope::ofClosing(id));

    qint64 net = 0;
    qint64 vat = 0;
    for (const auto& [rate, parts] : f.netVatByRate) {
        net += parts.first;
        vat += parts.second;
    }
    const QDateTime latest = parseStamp(f.latestBooking);
    const QDate businessDate = shopDate(latest.isValid() ? latest : now);

    Json data = Json::object();
    data["id"] = toStd(id);
    data["created"] = toStd(formatTimestamp(now));
    data["number"] = previous ? intOf(*previous, "number") + 1 : 1;
    data["business_date"] = toStd(businessDate.toString(Qt::ISODate));
    data["period_start"] = previous ? previous->value(QStringLiteral("closed_at")) : Json("");
    data["closed_at"] = toStd(formatTimestamp(now));
    data["closed_by"] = toStd(userId);
    data["origin"] = toStd(originText(origin));
    data["receipt_count"] = f.receipts;
    data["aborted_count"] = f.aborted;
    data["first_receipt"] = f.firstReceipt;
    data["last_receipt"] = f.lastReceipt;
    data["first_invoice"] = toStd(f.firstInvoice);
    data["last_invoice"] = toStd(f.lastInvoice);
    data["gross_cents"] = f.gross;
    data["net_cents"] = net;
    data["vat_cents"] = vat;
    data["balance_cents"] = f.balance;
    data["terminal_cents"] = f.terminal;
    data["transfer_cents"] = f.transfer;
    data["deposit_sold_cents"] = f.depositSold;
    data["deposit_returned_cents"] = f.depositReturned;
    data["topup_terminal_cents"] = f.topupTerminal;
    data["topup_transfer_cents"] = f.topupTransfer;
    data["tss_signature_counter"] =
        closing_queries::counterValue(db, QStringLiteral("tss.signature_counter"));
    const Record closing = store.create(closings, data);

    const CollectionDef& vatTotals = store.collection(kVatTotals);
    for (const auto& [rate, parts] : f.netVatByRate) {
        Json row = Json::object();
        row["closing"] = toStd(id);
        row["vat"] = rate;
        row["net_cents"] = parts.first;
        row["vat_cents"] = parts.second;
        row["gross_cents"] = f.grossByRate.at(rate);
        store.create(vatTotals, row);
    }
    const CollectionDef& paymentTotals = store.collection(kPaymentTotals);
    const std::pair<const char*, std::pair<qint64, qint64>> payments[] = {
        {"balance", {f.balance, f.balanceCount}},
        {"terminal", {f.terminal, f.terminalCount}},
        {"transfer", {f.transfer, f.transferCount}}};
    for (const auto& [type, amount] : payments) {
        Json row = Json::object();
        row["closing"] = toStd(id);
        row["payment_type"] = type;
        row["amount_cents"] = amount.first;
        row["count"] = amount.second;
        store.create(paymentTotals, row);
    }
    tx.commit();
    return closing;
}

Json toJson(const RecordStore& store, const Record& closing, bool withDetails) {
    Json out = closing.toJson();
    if (!withDetails)
        return out;
    const QVariantMap binds{{QStringLiteral(":c"), closing.id}};
    Json vat = Json::array();
    for (const Record& row :
         store.select(store.collection(kVatTotals),
                      QStringLiteral("WHERE t0.\"closing\" = :c ORDER BY t0.\"vat\" DESC"), binds)) {
        Json item = Json::object();
        item["vat"] = intOf(row, "vat");
        item["net_cents"] = intOf(row, "net_cents");
        item["vat_cents"] = intOf(row, "vat_cents");
        item["gross_cents"] = intOf(row, "gross_cents");
        vat.push_back(std::move(item));
    }
    out["vat"] = std::move(vat);
    Json payments = Json::array();
    for (const char* type : {"balance", "terminal", "transfer"}) {
        const std::optional<Record> row = store.findFirstBy(
            store.collection(kPaymentTotals),
            RecordStore::FieldMatch{{QStringLiteral("closing"), closing.id},
                                    {QStringLiteral("payment_type"), QString::fromLatin1(type)}});
        Json item = Json::object();
        item["payment_type"] = type;
        item["amount_cents"] = row ? intOf(*row, "amount_cents") : 0;
        item["count"] = row ? intOf(*row, "count") : 0;
        payments.push_back(std::move(item));
    }
    out["payments"] = std::move(payments);

    // Sales per hour of the shop's day, the top-ups left out as in the VAT totals.
    const QSet<QString> topups =
        closing_queries::topupPurchases(store.database(), Scope::ofClosing(closing.id));
    std::map<QString, std::pair<qint64, qint64>> hours;
    for (const closing_queries::PurchaseTotal& p :
         closing_queries::purchaseTotals(store.database(), closing.id)) {
        if (topups.contains(p.id))
            continue;
        const QDateTime local = toShopTime(parseStamp(p.created));
        const QString hour = local.toString(QStringLiteral("yyyy-MM-dd HH:00"));
        hours[hour].first += p.totalCents;
        ++hours[hour].second;
    }
    Json hourList = Json::array();
    for (const auto& [hour, sums] : hours) {
        Json item = Json::object();
        item["hour"] = toStd(hour);
        item["gross_cents"] = sums.first;
        item["receipt_count"] = sums.second;
        hourList.push_back(std::move(item));
    }
    out["hours"] = std::move(hourList);
    return out;
}

QString summary(const Record& closing) {
    return QStringLiteral("Tagesabschluss Nr. %1 erstellt: %2 Belege, %3 Umsatz.")
        .arg(intOf(closing, "number"))
        .arg(intOf(closing, "receipt_count"))
        .arg(money::formatEuro(intOf(closing, "gross_cents")));
}

} // namespace daily_closing

} // namespace backend
