#pragma once

#include "auth_store.h"
#include "client_exception.h"
#include "json.h"
#include "record_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <map>
#include <memory>

namespace pocketbase {

class RecordService;
class RealtimeService;
class FileService;

// Query parameters in the order they are built. A null QVariant drops the entry; a QStringList or
// QVariantList repeats the key per element; bools go out as "true"/"false".
using QueryParams = QList<QPair<QString, QVariant>>;

struct SendOptions {
    QByteArray method = "GET";
    Json body = Json::object(); // sent only when it is a non-empty object or a non-null non-object
    QueryParams query;
    // How long to wait for the whole answer; zero takes the client's limit for the method.
    std::chrono::milliseconds timeout{0};
    // Sent as the Idempotency-Key header when not empty: the same key for a repeat of the same action,
    // so a server that keeps answers per key books it once and answers the repeat with the first answer.
    QString idempotencyKey{};
};

// How long a request may take before it is given up with a time-out failure: reads answer quickly,
// bookings may take longer (the server writes, signs and renders an invoice).
struct RequestLimits {
    std::chrono::milliseconds read{std::chrono::seconds(8)};
    std::chrono::milliseconds write{std::chrono::seconds(30)};
};

// The one client of a PocketBase server. Every operation is a coroutine that throws ClientException.
class PocketBase final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PocketBase)

public:
    // baseUrl with or without a trailing "/". authStore must outlive the client.
    PocketBase(const QString& baseUrl, AuthStore* authStore, const QString& lang = QStringLiteral("en-US"),
               QObject* parent = nullptr);
    ~PocketBase() override;

    QString baseUrl() const { return m_baseUrl; }
    QString lang() const { return m_lang; }
    AuthStore* authStore() const { return m_authStore; }
    QNetworkAccessManager* network() const { return m_network; }
    RequestLimits requestLimits() const { return m_limits; }
    void setRequestLimits(RequestLimits limits) { m_limits = limits; }
    // The limit a request of this method gets when it names none.
    std::chrono::milliseconds limitFor(const QByteArray& method) const;

    // Gives the reply up after the limit: it then finishes as aborted and isTimedOut() tells why.
    static void limitReply(QNetworkReply* reply, std::chrono::milliseconds limit);
    // The same for a download: gives the reply up once nothing arrived for the limit, however long the
    // whole takes while bytes keep coming.
    static void limitReplyIdle(QNetworkReply* reply, std::chrono::milliseconds limit);
    static bool isTimedOut(const QNetworkReply* reply);

    // One service per collection name, created on first use and cached.
    RecordService& collection(const QString& name);
    RealtimeService& realtime();
    FileService& files();

    // base URL + "/" + path without its leading "/", then the encoded query.
    QUrl buildUrl(const QString& path, const QueryParams& query = {}) const;
    static QByteArray encodeQuery(const QueryParams& query);

    // The request every operation sends: headers, Authorization only while the login is valid.
    QNetworkRequest buildRequest(const QString& path, const QueryParams& query = {}) const;

    // A custom route or any other endpoint: the decoded body (object, list, text, or null when empty).
    QCoro::Task<Json> send(QString path, SendOptions options);
    // g++ 12 mishandles defaulted class-type arguments of coroutines (the frame copy reads a destroyed
    // temporary), so the short forms are plain functions that pass every argument explicitly.
    QCoro::Task<Json> send(QString path) { return send(std::move(path), SendOptions{}); }

private:
    QString m_baseUrl;
    QString m_lang;
    QPointer<AuthStore> m_authStore;
    QNetworkAccessManager* m_network;
    RequestLimits m_limits;
    std::map<QString, std::unique_ptr<RecordService>> m_collections;
    std::unique_ptr<RealtimeService> m_realtime;
    std::unique_ptr<FileService> m_files;
};

// A record id, code or name as one percent-encoded path segment: "/", "?", "#", "%", blanks and
// non-ASCII are escaped, so the text can never reach another route ("a/b" → "a%2Fb"). "." and ".."
// cannot reach the server as themselves (they would move up the path); they arrive as "%2E" and
// "%2E%2E", which name no record either.
QString pathSegment(const QString& text);

// Decodes a response body: null for an empty body, the JSON value, or the raw text as a JSON string.
Json decodeBody(const QByteArray& body);

} // namespace pocketbase
