#include "common/service_support.h"

#include "common/types.h"
#include "pocketbase/client_exception.h"

#include <QUrl>

namespace service_support {

pocketbase::SendOptions sendOptions(const QByteArray& method, pocketbase::Json body) {
    pocketbase::SendOptions options;
    options.method = method;
    options.body = std::move(body);
    return options;
}

QString pathSegment(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const pocketbase::ClientException& e) {
        return e.toString();
    } catch (const RecordFormatError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

} // namespace service_support
