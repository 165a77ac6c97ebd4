#include "closing_source.h"

#include "export_writer.h"

#include "../devices/tss_device.h"
#include "../devices/tss_key.h"
#include "../invoices/shop_profile.h"
#include "../store/domain_error.h"
#include "../store/record_store.h"

#include <QCoreApplication>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace backend::dsfinvk {

namespace {

// A time of a record ("2026-07-01 10:00:00.123Z") or of the fiscal device's own data (ISO 8601,
// "2026-07-01T10:00:00.123Z"), in UTC.
QDateTime parseUtc(const QString& text) {
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz'Z'"));
    if (!t.isValid())
        t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss'Z'"));
    if (!t.isValid())
        return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
    t.setTimeZone(QTimeZone::utc());
    return t;
}

QDateTime shopLocal(const QDateTime& utc) {
    // Local time of the shop (Berlin), written without zone as the tables declare it.
    QDateTime local = utc.toTimeZone(QTimeZone("Europe/Berlin"));
    return QDateTime(local.date(), local.time());
}

qint64 integerOf(const Json& value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return qint64(std::llround(value.get<double>()));
    return 0;
}

// The key of a taxable sale's rate, from the till's VAT master data.
int vatKeyOf(int vatPercent) {
    for (const VatRate& rate : kVatRates)
        if (rate.key != kVatKeyNotTaxable && rate.percent == vatPercent)
            return rate.key;
    throw DomainError::conflict(
        QStringLiteral("Der USt-Satz %1 % hat in der DSFinV-K keinen Schlüssel; der Export wurde nicht "
                       "erstellt.")
            .arg(vatPercent));
}

// The device logs its times in UTC with milliseconds; the export and the signed log messages carry them
// as ISO 8601 text of that precision ("2026-07-01T10:00:00.123Z").
const QString kTseTimeFormat = QStringLiteral("generalizedTimeWithMilliseconds");

Signature signatureOfPurchase(const Record& purchase) {
    Signature s;
    s.transactionNumber = integerOf(purchase.value(QStringLiteral("tss_transaction_number")));
    s.start = parseUtc(purchase.text(QStringLiteral("tss_start_time")));
    s.end = parseUtc(purchase.text(QStringLiteral("tss_end_time")));
    s.processType = QStringLiteral("Kassenbeleg-V1");
    s.signatureCounter = integerOf(purchase.value(QStringLiteral("tss_signature_counter")));
    s.signature = purchase.text(QStringLiteral("tss_signature"));
    s.processData = purchase.text(QStringLiteral("tss_process_data"));
    return s;
}

QString jsonText(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return QString();
    const Json& v = object.at(key);
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    return QString();
}

// A sale's line in the standard's terms. Deposits sold and given back are cases of their own; a line of
// a top-up sells a multi-purpose voucher, which is not taxable.
Line lineOf(const Json& item, int position, bool topUp) {
    Line line;
    line.position = position;
    const QString special = jsonText(item, "special_type");
    const qint64 total = integerOf(item.value("total_cents", Json(0)));
    const double amount = item.value("amount", Json(1.0)).get<double>();
    line.text = jsonText(item, "name");
    line.articleNumber = jsonText(item, "internal_product_no");
    const QString ean = jsonText(item, "ean");
    line.gtin = ean == QLatin1String("0") ? QString() : ean;
    line.quantityThousandths = qint64(std::llround(amount * 1000));
    line.unitPrice = integerOf(item.value("unit_price_cents", Json(0))) * kPerCent;
    line.gross = total * kPerCent;
    line.vatPercent = int(integerOf(item.value("vat", Json(19))));
    if (topUp) {
        line.businessCase = QStringLiteral("MehrzweckgutscheinKauf");
        line.vatKey = kVatKeyNotTaxable;
        line.vatPercent = 0;
        line.groupId = QStringLiteral("3");
        line.groupName = QStringLiteral("Guthaben");
        line.unit = QStringLiteral("Stück");
        // a top-up is booked as one voucher of its amount
        line.quantityThousandths = 1000;
        line.unitPrice = line.gross;
        return line;
    }
    line.vatKey = vatKeyOf(line.vatPercent);
    if (special == QLatin1String("deposit")) {
        line.businessCase = total < 0 ? QStringLiteral("PfandRueckzahlung") : QStringLiteral("Pfand");
        line.groupId = QStringLiteral("2");
        line.groupName = QStringLiteral("Pfand");
    } else {
        line.businessCase = QStringLiteral("Umsatz");
        line.groupId = QStringLiteral("1");
        line.groupName = QStringLiteral("Waren");
    }
    if (special == QLatin1String("priced_by_weight")) {
        line.unit = QStringLiteral("kg");
    } else if (special == QLatin1String("priced_by_amount")) {
        // a typed price: the amount is the price in euros at one euro per unit
        line.unit = QStringLiteral("EUR");
    } else {
        line.unit = QStringLiteral("Stück");
    }
    return line;
}

struct Users {
    const RecordStore& store;
    std::map<QString, QString> names;
    QString nameOf(const QString& id) {
        if (id.isEmpty())
            return QString();
        auto it = names.find(id);
        if (it != names.end())
            return it->second;
        const auto user = store.findById(store.collection(QStringLiteral("users")), id);
        const QString name = user ? user->text(QStringLiteral("name")) : QString();
        names.emplace(id, name);
        return name;
    }
};

} // namespace

void checkExportRange(QDate from, QDate to, QDate today) {
    if (!from.isValid())
        throw DomainError::invalidField("from", "validation_invalid_date",
                                        QStringLiteral("Bitte ein gültiges Von-Datum angeben (JJJJ-MM-TT)."));
    if (!to.isValid())
        throw DomainError::invalidField("to", "validation_invalid_date",
                                        QStringLiteral("Bitte ein gültiges Bis-Datum angeben (JJJJ-MM-TT)."));
    if (to < from)
        throw DomainError::invalidField("to", "validation_range_reversed",
                                        QStringLiteral("Das Bis-Datum liegt vor dem Von-Datum."));
    if (to > today)
        throw DomainError::invalidField("to", "validation_date_future",
                                        QStringLiteral("Der Zeitraum reicht in die Zukunft."));
}

Tse tseOf(const QString& serialNumber, const QByteArray& publicKeyPem) {
    Tse tse;
    tse.serial = serialNumber;
    tse.signatureAlgorithm = TssDevice::signatureAlgorithm();
    tse.timeFormat = kTseTimeFormat;
    QByteArray base64;
    for (const QByteArray& line : publicKeyPem.split('\n'))
        if (!line.startsWith("-----"))
            base64 += line.trimmed();
    tse.publicKey = QString::fromLatin1(base64);
    return tse;
}

std::vector<Closing> loadClosings(const RecordStore& store, const QString& dataDir, QDate from, QDate to) {
    const ShopProfile shop = ShopProfile::load(dataDir);
    std::shared_ptr<const TssKey> key;
    try {
        key = TssKey::loadExisting(dataDir);
    } catch (const std::runtime_error& e) {
        throw DomainError::conflict(QString::fromUtf8(e.what()));
    }
    const Tse tse = key ? tseOf(key->serialNumber(), key->publicKeyPem()) : tseOf(QString(), QByteArray());
    const CollectionDef& closings = store.collection(QStringLiteral("closings"));
    const CollectionDef& purchases = store.collection(QStringLiteral("purchases"));
    const CollectionDef& tss = store.collection(QStringLiteral("tss_transactions"));
    const CollectionDef& accounts = store.collection(QStringLiteral("account_transactions"));
    Users users{store, {}};

    Company company;
    company.name = shop.name;
    company.street = shop.address.value(0);
    const QString place = shop.address.value(1);
    const qsizetype space = place.indexOf(QLatin1Char(' '));
    company.postalCode = space > 0 ? place.left(space) : QString();
    company.city = space > 0 ? place.mid(space + 1) : place;
    company.country = QStringLiteral("DEU");
    company.taxNumber = shop.taxNumber;
    company.vatId = shop.vatId;
    // The till stands in the shop: its location is the company's address.
    Company location = company;
    location.taxNumber.clear();
    const QString softwareVersion = QCoreApplication::applicationVersion();
    // The server is the shop's one till; every receipt is booked on it.
    const Terminal terminal{kCashRegisterId, QStringLiteral("Fennaquist"), QStringLiteral("Fennaquist Kasse"),
                            kCashRegisterId, QStringLiteral("Fennaquist"), softwareVersion};

    std::vector<Closing> out;
    const QList<Record> all =
        store.findAllBy(closings, {}, RecordStore::FindOptions{{QStringLiteral("number")}, 0});
    for (const Record& record : all) {
        const QDate day = QDate::fromString(record.text(QStringLiteral("business_date")), Qt::ISODate);
        if (!day.isValid() || day < from || day > to)
            continue;
        Closing closing;
        closing.cashRegisterId = kCashRegisterId;
        closing.number = integerOf(record.value(QStringLiteral("number")));
        closing.created = shopLocal(parseUtc(record.text(QStringLiteral("closed_at"))));
        closing.businessDay = day;
        closing.company = company;
        closing.location = location;
        closing.terminals = {terminal};
        closing.tses = {tse};
        closing.registerBrand = QStringLiteral("Fennaquist");
        closing.registerModel = QStringLiteral("Fennaquist Kasse");
        closing.registerSerial = kCashRegisterId;
        closing.softwareBrand = QStringLiteral("Fennaquist");
        closing.softwareVersion = softwareVersion;

        std::set<QString> topUps;
        for (const Record& account : store.findAllBy(accounts, {{QStringLiteral("closing"), record.id}}))
            if (account.text(QStringLiteral("type")) == QLatin1String("topup_ec"))
                topUps.insert(account.text(QStringLiteral("purchase")));

        for (const Record& purchase : store.findAllBy(purchases, {{QStringLiteral("closing"), record.id}})) {
            Receipt receipt;
            receipt.id = purchase.id;
            receipt.number = integerOf(purchase.value(QStringLiteral("tss_transaction_number")));
            receipt.terminalId = kCashRegisterId;
            const Signature signature = signatureOfPurchase(purchase);
            receipt.start = shopLocal(signature.start);
            receipt.end = shopLocal(signature.end);
            receipt.userId = purchase.text(QStringLiteral("created_by"));
            receipt.userName = users.nameOf(receipt.userId);
            receipt.allocationGroup = purchase.text(QStringLiteral("group"));
            receipt.signatures.push_back(signature);

            const bool topUp = topUps.count(purchase.id) > 0;
            const Json& cart = purchase.value(QStringLiteral("cart"));
            int position = 0;
            Amount gross = 0;
            int largestVat = 19;
            Amount largest = -1;
            if (cart.is_array()) {
                for (const Json& item : cart) {
                    Line line = lineOf(item, ++position, topUp);
                    gross += line.gross;
                    if (std::llabs(line.gross) > largest) {
                        largest = std::llabs(line.gross);
                        largestVat = line.vatPercent;
                    }
                    receipt.lines.push_back(std::move(line));
                }
            }
            const qint64 difference = integerOf(purchase.value(QStringLiteral("price_difference_cents")));
            if (difference != 0 && !topUp) {
                // what the terminal took beyond the lines, taxed at the rate of the largest line
                Line line;
                line.position = ++position;
                line.businessCase = QStringLiteral("Umsatz");
                line.businessCaseName = QStringLiteral("Preisdifferenz");
                line.text = QStringLiteral("Preisdifferenz");
                line.unit = QStringLiteral("Stück");
                line.vatPercent = largestVat;
                line.vatKey = vatKeyOf(largestVat);
                line.gross = difference * kPerCent;
                line.unitPrice = line.gross;
                gross += line.gross;
                receipt.lines.push_back(std::move(line));
            }
            if (purchase.text(QStringLiteral("payment_method")) == QLatin1String("sumup")) {
                receipt.payments.push_back(
                    Payment{QStringLiteral("ECKarte"), QStringLiteral("Kartenterminal"), gross});
            } else {
                // paid from the group's balance: the multi-purpose voucher is redeemed on the receipt
                Line line;
                line.position = ++position;
                line.businessCase = QStringLiteral("MehrzweckgutscheinEinloesung");
                line.text = QStringLiteral("Gruppenguthaben");
                line.voucherNumber = receipt.allocationGroup;
                line.groupId = QStringLiteral("3");
                line.groupName = QStringLiteral("Guthaben");
                line.unit = QStringLiteral("Stück");
                line.vatKey = kVatKeyNotTaxable;
                line.vatPercent = 0;
                line.gross = -gross;
                line.unitPrice = -gross;
                receipt.lines.push_back(std::move(line));
                receipt.payments.push_back(
                    Payment{QStringLiteral("Keine"), QStringLiteral("Gruppenguthaben"), 0});
            }
            fillNets(receipt.lines);
            closing.receipts.push_back(std::move(receipt));
        }

        for (const Record& aborted :
             store.findAllBy(tss, {{QStringLiteral("closing"), record.id},
                                   {QStringLiteral("state"), QStringLiteral("aborted")}})) {
            const Json& device = aborted.value(QStringLiteral("device_data"));
            Receipt receipt;
            receipt.id = aborted.id;
            receipt.type = QStringLiteral("AVBelegabbruch");
            receipt.number = integerOf(device.value("transaction_number", Json(0)));
            receipt.terminalId = kCashRegisterId;
            Signature s;
            s.transactionNumber = receipt.number;
            s.start = parseUtc(jsonText(device, "start_time"));
            s.end = parseUtc(jsonText(device, "end_time"));
            s.processType = jsonText(device, "process_type");
            s.signatureCounter = integerOf(device.value("signature_counter", Json(0)));
            s.signature = jsonText(device, "signature");
            s.processData = jsonText(device, "process_data");
            receipt.start = shopLocal(s.start);
            receipt.end = shopLocal(s.end);
            receipt.signatures.push_back(s);
            closing.receipts.push_back(std::move(receipt));
        }
        std::sort(closing.receipts.begin(), closing.receipts.end(),
                  [](const Receipt& a, const Receipt& b) { return a.number < b.number; });
        out.push_back(std::move(closing));
    }
    if (out.empty())
        throw DomainError::notFound(
            QStringLiteral("Im Zeitraum %1 bis %2 gibt es keinen Tagesabschluss.")
                .arg(from.toString(QStringLiteral("dd.MM.yyyy")), to.toString(QStringLiteral("dd.MM.yyyy"))));
    return out;
}

} // namespace backend::dsfinvk
