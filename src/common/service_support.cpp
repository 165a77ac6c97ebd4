#include "common/service_support.h"

#include <QUrl>

namespace service_support {

pocketbase::SendOptions sendOptions(const QByteArray& method, pocketbase::Json body) {
    pocketbase::SendOptions options;
    options.method = method;
    options.body = std::move(body);
    return options;
}

pocketbase::SendOptions sendOptions(const QByteArray& method, pocketbase::Json body, QString actionKey) {
    pocketbase::SendOptions options = sendOptions(method, std::move(body));
    options.idempotencyKey = std::move(actionKey);
    return options;
}

QString pathSegment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace service_support
