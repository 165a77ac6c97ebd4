#include "file_service.h"

#include "pocketbase.h"

namespace pocketbase {

FileService::FileService(PocketBase* client)
    : m_client(client) {}

QCoro::Task<QString> FileService::getToken() {
    SendOptions send;
    send.method = "POST";
    const QString path = QStringLiteral("api/files/token");
    const Json body = co_await m_client->send(path, std::move(send));
    co_return RecordModel::toRecord(body).getStringValue(QStringLiteral("token"));
}

QUrl FileService::getUrl(const RecordModel& record, const QString& filename, const QString& token) const {
    if (filename.isEmpty() || record.id().isEmpty())
        return QUrl();
    QString collection = record.collectionId();
    if (collection.isEmpty())
        collection = record.collectionName();
    const auto segment = [](const QString& s) {
        return QString::fromLatin1(QUrl::toPercentEncoding(s));
    };
    QueryParams query;
    if (!token.isEmpty())
        query.append({QStringLiteral("token"), token});
    return m_client->buildUrl(QStringLiteral("api/files/") + segment(collection) + QLatin1Char('/') +
                                  segment(record.id()) + QLatin1Char('/') + segment(filename),
                              query);
}

} // namespace pocketbase
