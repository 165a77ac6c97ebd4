#include "pocketbase.h"

#include "file_service.h"
#include "realtime_service.h"
#include "record_service.h"
#include "server_trust.h"

#include <QCoro/QCoroNetworkReply>
#include <QDateTime>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace pocketbase {

namespace {

// Text form of one query value: "true"/"false", decimal numbers, dates as the server writes them.
QString queryText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
               QLatin1Char('Z');
    default:
        return value.toString();
    }
}

bool isNone(const QVariant& value) {
    return !value.isValid() || value.isNull();
}

void appendPair(QByteArray& out, const QString& key, const QVariant& value) {
    if (!out.isEmpty())
        out += '&';
    out += QUrl::toPercentEncoding(key);
    out += '=';
    out += QUrl::toPercentEncoding(queryText(value));
}

// Errors of the transport itself (connection, proxy, broken response), as opposed to the errors
// QNetworkReply derives from an HTTP status that did arrive.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolFailure;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-encodes what a path may not carry ("?", "#", blanks, non-ASCII, a "%" that starts no escape)
// and keeps "/", the sub-delimiters and existing escapes, so segments the caller encoded pass unchanged.
QByteArray encodePath(const QString& path) {
    static const QByteArray keep = "/!$&'()*+,;=:@-._~";
    const QByteArray utf8 = path.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool escape =
            c == '%' && i + 2 < utf8.size() && isHexDigit(utf8.at(i + 1)) && isHexDigit(utf8.at(i + 2));
        if (alnum || keep.contains(c) || escape) {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(static_cast<uchar>(c), 16).toUpper().rightJustified(2, '0');
        }
    }
    return out;
}

constexpr const char* kTimedOutProperty = "fennaquistTimedOut";

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Reads a finished reply. Touches nothing but the reply, so it is safe while the client goes away.
Json handleReply(QNetworkReply* finishedReply) {
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(finishedReply);
    const QUrl url = reply->url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (PocketBase::isTimedOut(reply.get()))
        throw ClientException::timeout(url);
    if (!status.isValid() || isTransportError(error)) {
        // A refused certificate says why in German instead of the transport's English.
        const QVariant refusal = reply->property(ServerTrust::kRefusalProperty);
        throw ClientException(url, 0, Json::object(), true,
                              refusal.isValid() ? refusal.toString() : reply->errorString());
    }

    const Json body = decodeBody(reply->readAll());
    const int statusCode = status.toInt();
    if (statusCode >= 400)
        throw ClientException(url, statusCode, body);
    return body;
}

} // namespace

QString pathSegment(const QString& text) {
    // "." and ".." are dot segments: QUrl reads "%2E" as a dot again and the network layer removes
    // dot segments from the path it sends, so "x/../y" would ask for "y". No escape of a dot survives
    // that, so these two go out with their "%" escaped as well: the server reads the segment "%2E" or
    // "%2E%2E", an id that does not exist, and answers on the route that was meant.
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return QString(text).replace(QLatin1Char('.'), QStringLiteral("%252E"));
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

Json decodeBody(const QByteArray& body) {
    if (body.isEmpty())
        return nullptr;
    if (auto decoded = parseJson(body))
        return std::move(*decoded);
    return QString::fromUtf8(body).toStdString();
}

PocketBase::PocketBase(const QString& baseUrl, AuthStore* authStore, const QString& lang, QObject* parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_lang(lang)
    , m_authStore(authStore)
    , m_network(new QNetworkAccessManager(this)) {
    // Owned by the network manager: every request of this client passes its check.
    new ServerTrust(m_network);
}

PocketBase::~PocketBase() {
    // The stream first, then every request still in flight: aborting resumes its awaiting coroutine
    // with a transport error instead of leaving it suspended forever.
    m_realtime.reset();
    const auto replies = m_network->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->abort();
}

std::chrono::milliseconds PocketBase::limitFor(const QByteArray& method) const {
    return method == "GET" || method == "HEAD" ? m_limits.read : m_limits.write;
}

void PocketBase::limitReply(QNetworkReply* reply, std::chrono::milliseconds limit) {
    if (!reply || limit <= std::chrono::milliseconds::zero())
        return;
    // The reply is the timer's context: a reply that finished and went away takes the timer along.
    QTimer::singleShot(limit, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
}

void PocketBase::limitReplyIdle(QNetworkReply* reply, std::chrono::milliseconds limit) {
    if (!reply || limit <= std::chrono::milliseconds::zero())
        return;
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(limit);
    QObject::connect(idle, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
    // Every sign of life starts the wait again: the answer's head, each piece of its body.
    const auto restart = [idle] {
        idle->start();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restart);
    idle->start();
}

bool PocketBase::isTimedOut(const QNetworkReply* reply) {
    return reply && reply->property(kTimedOutProperty).toBool();
}

RecordService& PocketBase::collection(const QString& name) {
    auto it = m_collections.find(name);
    if (it == m_collections.end())
        it = m_collections.emplace(name, std::make_unique<RecordService>(this, name)).first;
    return *it->second;
}

RealtimeService& PocketBase::realtime() {
    if (!m_realtime)
        m_realtime = std::make_unique<RealtimeService>(this);
    return *m_realtime;
}

FileService& PocketBase::files() {
    if (!m_files)
        m_files = std::make_unique<FileService>(this);
    return *m_files;
}

QByteArray PocketBase::encodeQuery(const QueryParams& query) {
    QByteArray out;
    for (const auto& [key, value] : query) {
        if (isNone(value))
            continue;
        if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
            const QVariantList elements = value.toList();
            for (const QVariant& element : elements) {
                if (!isNone(element))
                    appendPair(out, key, element);
            }
            continue;
        }
        appendPair(out, key, value);
    }
    return out;
}

QUrl PocketBase::buildUrl(const QString& path, const QueryParams& query) const {
    QByteArray url = QUrl(m_baseUrl).toEncoded();
    if (!url.endsWith('/'))
        url += '/';
    QString relative = path;
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    url += encodePath(relative);
    const QByteArray encodedQuery = encodeQuery(query);
    if (!encodedQuery.isEmpty()) {
        url += '?';
        url += encodedQuery;
    }
    return QUrl::fromEncoded(url, QUrl::TolerantMode);
}

QNetworkRequest PocketBase::buildRequest(const QString& path, const QueryParams& query) const {
    QNetworkRequest request(buildUrl(path, query));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept-Language", m_lang.toUtf8());
    if (m_authStore && m_authStore->isValid())
        request.setRawHeader("Authorization", m_authStore->token().toUtf8());
    // One connection per request: ask the server to close it, and never keep it in the pool.
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The token must never reach another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    ServerTrust::of(*this).offerSession(request);
    return request;
}

QCoro::Task<Json> PocketBase::send(QString path, SendOptions options) {
    QNetworkRequest request = buildRequest(path, options.query);
    if (!options.idempotencyKey.isEmpty())
        request.setRawHeader("Idempotency-Key", options.idempotencyKey.toUtf8());
    const bool hasBody = options.body.is_object() ? !options.body.empty() : !options.body.is_null();
    QNetworkReply* reply = nullptr;
    if (hasBody) {
        const QByteArray payload =
            QByteArray::fromStdString(options.body.dump(-1, ' ', false, Json::error_handler_t::replace));
        reply = m_network->sendCustomRequest(request, options.method, payload);
    } else {
        reply = m_network->sendCustomRequest(request, options.method);
    }
    limitReply(reply, options.timeout > std::chrono::milliseconds::zero() ? options.timeout
                                                                          : limitFor(options.method));
    co_await reply;
    // Nothing of the client is used from here on: it may have gone away meanwhile.
    co_return handleReply(reply);
}

} // namespace pocketbase
