#include "statement_service.h"

#include "common/api.h"
#include "common/failure_text.h"
#include "pocketbase/file_service.h"
#include "pocketbase/pocketbase.h"

namespace {

using pocketbase::Json;

QString text(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string())
        return QString();
    return QString::fromStdString(object.at(key).get<std::string>());
}

qint64 integer(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number())
        return 0;
    const Json& v = object.at(key);
    return v.is_number_integer() ? v.get<qint64>() : qint64(v.get<double>());
}

bool flag(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object.at(key).is_boolean() &&
           object.at(key).get<bool>();
}

QString statementPath(const QString& id) {
    return QStringLiteral("/api/fennaquist/statements/") + pocketbase::pathSegment(id);
}

} // namespace

QCoro::Task<QList<StatementEntry>> StatementService::list() {
    const Json answer = co_await api::backend().send(QStringLiteral("/api/fennaquist/statements"));
    QList<StatementEntry> out;
    if (answer.is_object() && answer.contains("items") && answer["items"].is_array())
        for (const Json& item : answer["items"])
            out.append(StatementEntry{text(item, "id"), text(item, "kind"), text(item, "name"),
                                      integer(item, "balance_cents"), text(item, "period_end")});
    co_return out;
}

QCoro::Task<QByteArray> StatementService::pdf(QString id) {
    co_return co_await api::backend().files().download(statementPath(id) + QStringLiteral("/pdf"));
}

QCoro::Task<StatementSent> StatementService::send(QString id, QString actionKey) {
    pocketbase::SendOptions options;
    options.method = "POST";
    options.idempotencyKey = std::move(actionKey);
    const Json answer =
        co_await api::backend().send(statementPath(id) + QStringLiteral("/send"), std::move(options));
    StatementSent sent;
    sent.outboxId = text(answer, "id");
    sent.status = text(answer, "status");
    if (answer.is_object() && answer.contains("recipients") && answer["recipients"].is_array())
        for (const Json& r : answer["recipients"])
            if (r.is_string())
                sent.recipients.append(QString::fromStdString(r.get<std::string>()));
    sent.repeated = flag(answer, "repeated");
    sent.smtpConfigured = flag(answer, "smtp_configured");
    sent.message = text(answer, "message");
    co_return sent;
}

QString StatementService::errorText(const std::exception& error) {
    return backOfficeFailureText(error);
}
