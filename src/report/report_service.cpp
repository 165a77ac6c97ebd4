#include "report_service.h"

#include "common/api.h"
#include "common/failure_text.h"
#include "common/money.h"
#include "pocketbase/pocketbase.h"
#include "report/csv_table.h"

#include <QLocale>

namespace {

using pocketbase::Json;

qint64 integer(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number())
        return 0;
    const Json& v = object.at(key);
    return v.is_number_integer() ? v.get<qint64>() : qint64(v.get<double>());
}

double number(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number())
        return 0;
    return object.at(key).get<double>();
}

QString text(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string())
        return QString();
    return QString::fromStdString(object.at(key).get<std::string>());
}

const Json& items(const Json& answer) {
    static const Json none = Json::array();
    if (answer.is_object() && answer.contains("items") && answer.at("items").is_array())
        return answer.at("items");
    return none;
}

QString quantityText(double quantity) {
    // Pieces as whole numbers, weights with up to three decimals, German commas.
    return QLocale(QLocale::German, QLocale::Germany)
        .toString(quantity, 'f', quantity == qint64(quantity) ? 0 : 3);
}

QString cellText(const ReportTable& table, int row, int column, bool csv) {
    const QVariant& value = table.rows.at(row).at(column);
    switch (table.columns.at(column)) {
    case ReportTable::Column::text:
        return value.toString();
    case ReportTable::Column::count:
        return QString::number(value.toLongLong());
    case ReportTable::Column::quantity:
        return quantityText(value.toDouble());
    case ReportTable::Column::cents:
        return csv ? csv_table::amount(value.toLongLong()) : money::currencyText(value.toLongLong());
    }
    return QString();
}

QCoro::Task<Json> fetch(const char* name, QDate from, QDate to) {
    pocketbase::SendOptions options;
    options.query = {{QStringLiteral("from"), from.toString(Qt::ISODate)},
                     {QStringLiteral("to"), to.toString(Qt::ISODate)}};
    co_return co_await api::backend().send(QStringLiteral("/api/fennaquist/reports/") + QLatin1String(name),
                                           std::move(options));
}

using Column = ReportTable::Column;

} // namespace

QString ReportTable::displayText(int row, int column) const {
    return cellText(*this, row, column, false);
}

QString ReportTable::csvText(int row, int column) const {
    return cellText(*this, row, column, true);
}

QByteArray ReportTable::csv() const {
    QList<QStringList> lines;
    for (int r = 0; r < rows.size(); ++r) {
        QStringList line;
        for (int c = 0; c < columns.size(); ++c)
            line.append(csvText(r, c));
        lines.append(line);
    }
    return csv_table::write(header, lines);
}

QString ReportService::paymentTypeText(const QString& type) {
    if (type == QLatin1String("balance"))
        return QStringLiteral("Guthaben");
    if (type == QLatin1String("terminal"))
        return QStringLiteral("Kartenterminal");
    if (type == QLatin1String("transfer"))
        return QStringLiteral("Überweisung");
    return type;
}

QCoro::Task<SalesReport> ReportService::load(QDate from, QDate to) {
    SalesReport report;
    report.from = from;
    report.to = to;

    const Json days = co_await fetch("days", from, to);
    report.dayTable = ReportTable{QStringLiteral("Umsatz pro Tag"),
                                  QStringLiteral("Umsatz_pro_Tag"),
                                  {QStringLiteral("Tag"), QStringLiteral("Belege"), QStringLiteral("Brutto"),
                                   QStringLiteral("Netto"), QStringLiteral("USt")},
                                  {Column::text, Column::count, Column::cents, Column::cents, Column::cents},
                                  {}};
    for (const Json& item : items(days)) {
        ReportDay day{QDate::fromString(text(item, "date"), Qt::ISODate), integer(item, "receipt_count"),
                      integer(item, "gross_cents"), integer(item, "net_cents"), integer(item, "vat_cents")};
        report.days.append(day);
        report.dayTable.rows.append({day.date.toString(QStringLiteral("dd.MM.yyyy")), day.receiptCount,
                                     day.grossCents, day.netCents, day.vatCents});
    }

    const Json products = co_await fetch("products", from, to);
    report.products =
        ReportTable{QStringLiteral("Produkte"),
                    QStringLiteral("Produkte"),
                    {QStringLiteral("Produkt"), QStringLiteral("Menge"), QStringLiteral("Brutto")},
                    {Column::text, Column::quantity, Column::cents},
                    {}};
    for (const Json& item : items(products)) {
        QString name = text(item, "name");
        if (name.isEmpty())
            name = QStringLiteral("Preisdifferenzen");
        report.products.rows.append({name, number(item, "quantity"), integer(item, "gross_cents")});
    }

    const Json vat = co_await fetch("vat", from, to);
    report.vat = ReportTable{QStringLiteral("Umsatzsteuer"),
                             QStringLiteral("Umsatzsteuer"),
                             {QStringLiteral("Steuersatz"), QStringLiteral("Netto"), QStringLiteral("USt"),
                              QStringLiteral("Brutto")},
                             {Column::text, Column::cents, Column::cents, Column::cents},
                             {}};
    for (const Json& item : items(vat))
        report.vat.rows.append({QStringLiteral("%1 %").arg(integer(item, "vat")), integer(item, "net_cents"),
                                integer(item, "vat_cents"), integer(item, "gross_cents")});

    const Json payments = co_await fetch("payments", from, to);
    report.payments =
        ReportTable{QStringLiteral("Zahlungsarten"),
                    QStringLiteral("Zahlungsarten"),
                    {QStringLiteral("Zahlungsart"), QStringLiteral("Anzahl"), QStringLiteral("Betrag")},
                    {Column::text, Column::count, Column::cents},
                    {}};
    for (const Json& item : items(payments))
        report.payments.rows.append({paymentTypeText(text(item, "payment_type")), integer(item, "count"),
                                     integer(item, "amount_cents")});

    const Json topups = co_await fetch("topups-deposits", from, to);
    report.topupsDeposits = ReportTable{QStringLiteral("Aufladungen und Pfand"),
                                        QStringLiteral("Aufladungen_und_Pfand"),
                                        {QStringLiteral("Posten"), QStringLiteral("Betrag")},
                                        {Column::text, Column::cents},
                                        {}};
    report.topupsDeposits.rows = {
        {QStringLiteral("Aufladungen am Kartenterminal"), integer(topups, "topup_terminal_cents")},
        {QStringLiteral("Aufladungen per Überweisung"), integer(topups, "topup_transfer_cents")},
        {QStringLiteral("Pfand ausgegeben"), integer(topups, "deposit_sold_cents")},
        {QStringLiteral("Pfand zurückgegeben"), integer(topups, "deposit_returned_cents")},
    };
    co_return report;
}

QString ReportService::errorText(const std::exception& error) {
    return backOfficeFailureText(error);
}
