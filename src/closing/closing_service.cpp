#include "closing_service.h"

#include "common/api.h"
#include "common/failure_text.h"
#include "pocketbase/file_service.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_model.h"

#include <QTimeZone>

namespace {

using pocketbase::Json;

qint64 integer(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return 0;
    const Json& v = object.at(key);
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number())
        return qint64(v.get<double>());
    return 0;
}

QString text(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string())
        return QString();
    return QString::fromStdString(object.at(key).get<std::string>());
}

QDateTime timestamp(const QString& value) {
    QDateTime t = QDateTime::fromString(value.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    t.setTimeZone(QTimeZone::utc());
    return t;
}

ClosingSummary summaryOf(const Json& o) {
    ClosingSummary s;
    s.id = text(o, "id");
    s.number = integer(o, "number");
    s.businessDate = QDate::fromString(text(o, "business_date"), Qt::ISODate);
    s.closedAt = timestamp(text(o, "closed_at"));
    s.periodStart = timestamp(text(o, "period_start"));
    s.receiptCount = integer(o, "receipt_count");
    s.abortedCount = integer(o, "aborted_count");
    s.grossCents = integer(o, "gross_cents");
    s.netCents = integer(o, "net_cents");
    s.vatCents = integer(o, "vat_cents");
    s.balanceCents = integer(o, "balance_cents");
    s.terminalCents = integer(o, "terminal_cents");
    s.transferCents = integer(o, "transfer_cents");
    s.depositSoldCents = integer(o, "deposit_sold_cents");
    s.depositReturnedCents = integer(o, "deposit_returned_cents");
    s.topupTerminalCents = integer(o, "topup_terminal_cents");
    s.topupTransferCents = integer(o, "topup_transfer_cents");
    return s;
}

} // namespace

QCoro::Task<QList<ClosingSummary>> ClosingService::list() {
    const Json answer = co_await api::backend().send(QStringLiteral("/api/fennaquist/closings"));
    QList<ClosingSummary> out;
    if (answer.is_object() && answer.contains("items") && answer["items"].is_array())
        for (const Json& item : answer["items"])
            out.append(summaryOf(item));
    co_return out;
}

QCoro::Task<ClosingDetails> ClosingService::details(QString id) {
    const QString path = QStringLiteral("/api/fennaquist/closings/") + pocketbase::pathSegment(id);
    const Json answer = co_await api::backend().send(path);
    ClosingDetails d;
    d.summary = summaryOf(answer);
    if (answer.contains("vat") && answer["vat"].is_array())
        for (const Json& row : answer["vat"])
            d.vat.append(ClosingVatRow{int(integer(row, "vat")), integer(row, "net_cents"),
                                       integer(row, "vat_cents"), integer(row, "gross_cents")});
    if (answer.contains("payments") && answer["payments"].is_array())
        for (const Json& row : answer["payments"])
            d.payments.append(ClosingPaymentRow{text(row, "payment_type"), integer(row, "amount_cents"),
                                                integer(row, "count")});
    if (answer.contains("hours") && answer["hours"].is_array())
        for (const Json& row : answer["hours"])
            d.hours.append(
                ClosingHour{text(row, "hour"), integer(row, "gross_cents"), integer(row, "receipt_count")});
    co_return d;
}

QCoro::Task<ClosingPreview> ClosingService::preview() {
    const Json answer = co_await api::backend().send(QStringLiteral("/api/fennaquist/closings/preview"));
    ClosingPreview preview;
    preview.from = timestamp(text(answer, "period_start"));
    preview.to = timestamp(text(answer, "to"));
    preview.receiptCount = integer(answer, "receipt_count");
    preview.abortedCount = integer(answer, "aborted_count");
    preview.grossCents = integer(answer, "gross_cents");
    co_return preview;
}

QCoro::Task<ClosingSummary> ClosingService::create(QString actionKey) {
    pocketbase::SendOptions options;
    options.method = "POST";
    options.idempotencyKey = actionKey;
    const Json answer =
        co_await api::backend().send(QStringLiteral("/api/fennaquist/closings"), std::move(options));
    co_return summaryOf(answer);
}

QCoro::Task<QByteArray> ClosingService::report(QString id) {
    QString path =
        QStringLiteral("/api/fennaquist/closings/") + pocketbase::pathSegment(id) + QStringLiteral("/report");
    co_return co_await api::backend().files().download(std::move(path));
}

QCoro::Task<QByteArray> ClosingService::exportDsfinvk(QDate from, QDate to) {
    QString path = QStringLiteral("/api/fennaquist/dsfinvk?from=") + from.toString(Qt::ISODate) +
                   QStringLiteral("&to=") + to.toString(Qt::ISODate);
    co_return co_await api::backend().files().download(std::move(path), kExportIdleLimit);
}

QString ClosingService::errorText(const std::exception& error) {
    return backOfficeFailureText(error);
}
