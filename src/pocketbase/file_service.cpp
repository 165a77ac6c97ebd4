#include "file_service.h"

#include "pocketbase.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace pocketbase {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// Hands a reply back to the event loop for deletion when the download is over, unless its network
// manager has already taken it down.
class ReplyGuard final {
public:
    explicit ReplyGuard(QNetworkReply* reply)
        : m_reply(reply) {}
    ~ReplyGuard() {
        if (m_reply)
            m_reply->deleteLater();
    }
    Q_DISABLE_COPY_MOVE(ReplyGuard)

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace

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
    QueryParams query;
    if (!token.isEmpty())
        query.append({QStringLiteral("token"), token});
    return m_client->buildUrl(QStringLiteral("api/files/") + pathSegment(collection) + QLatin1Char('/') +
                                  pathSegment(record.id()) + QLatin1Char('/') + pathSegment(filename),
                              query);
}

QCoro::Task<QByteArray> FileService::download(QString path) {
    return download(std::move(path), m_client->limitFor("GET"));
}

QCoro::Task<QByteArray> FileService::download(QString path, std::chrono::milliseconds idleLimit) {
    const QUrl url = downloadUrl(m_client->baseUrl(), path);
    if (!url.isValid())
        throw ClientException(url, 0, Json::object(), false, QStringLiteral("invalid download address"));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const QString token = m_client->authStore() ? m_client->authStore()->token() : QString();
    // The token never leaves the configured backend, not even through a redirect.
    if (!token.isEmpty() && isBackendOrigin(url, m_client->baseUrl())) {
        request.setRawHeader("Authorization", token.toUtf8());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    // The reply belongs to the client's network manager, which may go away while this waits.
    const QPointer<QNetworkReply> reply = m_client->network()->get(request);
    const ReplyGuard guard(reply.data());
    PocketBase::limitReplyIdle(reply.data(), idleLimit);
    co_await reply.data();
    if (!reply)
        throw ClientException(url, 0, Json::object(), true);
    if (PocketBase::isTimedOut(reply.data()))
        throw ClientException::timeout(url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        throw ClientException(url, 0, Json::object(), true, reply->errorString());
    if (status < 200 || status >= 300)
        throw ClientException(url, status, decodeBody(reply->readAll()));
    co_return reply->readAll();
}

QUrl FileService::downloadUrl(const QString& baseUrl, const QString& path) {
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path);
    url.setUserInfo(QString());
    return url;
}

bool FileService::isBackendOrigin(const QUrl& url, const QString& baseUrl) {
    const QUrl base(baseUrl);
    if (!url.isValid() || !base.isValid() || base.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString baseScheme = base.scheme().toLower();
    return scheme == baseScheme && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort(scheme)) == base.port(defaultPort(baseScheme));
}

} // namespace pocketbase
