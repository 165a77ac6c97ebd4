#include "invoice_document.h"

#include "../bookings/money.h"
#include "../common/json.h"

#include <map>
#include <stdexcept>

namespace backend {

namespace {

Json timeJson(const QDateTime& utc) {
    return utc.isValid() ? Json(toStd(utc.toUTC().toString(Qt::ISODateWithMs))) : Json("");
}

QDateTime timeOf(const Json& value) {
    const QString text = fromStd(value.get<std::string>());
    if (text.isEmpty())
        return QDateTime();
    QDateTime utc = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!utc.isValid())
        throw std::invalid_argument("not a time");
    return utc.toUTC();
}

Json listJson(const QStringList& list) {
    Json out = Json::array();
    for (const QString& item : list)
        out.push_back(toStd(item));
    return out;
}

const Json& arrayOf(const Json& value) {
    // A string or number iterates as itself.
    if (!value.is_array())
        throw std::invalid_argument("not a list");
    return value;
}

QStringList listOf(const Json& value) {
    QStringList out;
    for (const Json& item : arrayOf(value))
        out.append(fromStd(item.get<std::string>()));
    return out;
}

QString textOf(const Json& object, const char* key) {
    return fromStd(object.at(key).get<std::string>());
}

} // namespace

std::vector<VatAmount> vatBreakdown(const std::vector<InvoiceLine>& lines) {
    std::map<int, qint64> gross;
    for (const InvoiceLine& line : lines)
        gross[line.vatPercent] += line.totalCents;
    std::vector<VatAmount> out;
    // Highest rate first, as German receipts list them.
    for (auto it = gross.rbegin(); it != gross.rend(); ++it) {
        VatAmount amount;
        amount.percent = it->first;
        amount.grossCents = it->second;
        amount.netCents = money::divideRounded(it->second * 100, 100 + it->first);
        amount.vatCents = amount.grossCents - amount.netCents;
        out.push_back(amount);
    }
    return out;
}

QByteArray InvoiceDocument::toJson() const {
    Json lineList = Json::array();
    for (const InvoiceLine& line : lines)
        lineList.push_back(Json{{"label", toStd(line.label)},
                                {"quantity", toStd(line.quantity)},
                                {"unit_price", toStd(line.unitPrice)},
                                {"vat_percent", line.vatPercent},
                                {"total_cents", line.totalCents}});
    const Json out{{"shop",
                    {{"name", toStd(shop.name)},
                     {"address", listJson(shop.address)},
                     {"tax_number", toStd(shop.taxNumber)},
                     {"vat_id", toStd(shop.vatId)},
                     {"footer", toStd(shop.footer)}}},
                   {"number", toStd(number)},
                   {"issued_at", timeJson(issuedAt)},
                   {"customer_name", toStd(customerName)},
                   {"customer_address", listJson(customerAddress)},
                   {"payment_text", toStd(paymentText)},
                   {"lines", lineList},
                   {"total_cents", totalCents},
                   {"tss",
                    {{"serial_number", toStd(tss.serialNumber)},
                     {"transaction_number", tss.transactionNumber},
                     {"signature_counter", tss.signatureCounter},
                     {"start_time", timeJson(tss.startTime)},
                     {"end_time", timeJson(tss.endTime)},
                     {"process_type", toStd(tss.processType)},
                     {"process_data", toStd(tss.processData)},
                     {"signature", toStd(tss.signature)}}}};
    return dumpJson(out);
}

std::optional<InvoiceDocument> InvoiceDocument::fromJson(const QByteArray& json) {
    const std::optional<Json> parsed = parseJson(json);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& in = *parsed;
    try {
        InvoiceDocument doc;
        const Json& shop = in.at("shop");
        doc.shop.name = textOf(shop, "name");
        doc.shop.address = listOf(shop.at("address"));
        doc.shop.taxNumber = textOf(shop, "tax_number");
        doc.shop.vatId = textOf(shop, "vat_id");
        doc.shop.footer = textOf(shop, "footer");
        doc.number = textOf(in, "number");
        doc.issuedAt = timeOf(in.at("issued_at"));
        doc.customerName = textOf(in, "customer_name");
        doc.customerAddress = listOf(in.at("customer_address"));
        doc.paymentText = textOf(in, "payment_text");
        for (const Json& line : arrayOf(in.at("lines")))
            doc.lines.push_back(InvoiceLine{textOf(line, "label"), textOf(line, "quantity"),
                                            textOf(line, "unit_price"), line.at("vat_percent").get<int>(),
                                            line.at("total_cents").get<qint64>()});
        doc.totalCents = in.at("total_cents").get<qint64>();
        const Json& tss = in.at("tss");
        doc.tss.serialNumber = textOf(tss, "serial_number");
        doc.tss.transactionNumber = tss.at("transaction_number").get<qint64>();
        doc.tss.signatureCounter = tss.at("signature_counter").get<qint64>();
        doc.tss.startTime = timeOf(tss.at("start_time"));
        doc.tss.endTime = timeOf(tss.at("end_time"));
        doc.tss.processType = textOf(tss, "process_type");
        doc.tss.processData = textOf(tss, "process_data");
        doc.tss.signature = textOf(tss, "signature");
        return doc;
    } catch (const std::exception&) {
        // A missing key, a value of another type, a time that is none.
        return std::nullopt;
    }
}

} // namespace backend
