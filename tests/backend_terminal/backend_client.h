#pragma once

// A signed-in client of a running test backend, and the calls the terminal and parked-cart tests make:
// custom routes through the client library, and raw HTTP for what no client library request can show
// (missing Authorization header, downloaded bytes, malformed bodies).

#include "pocketbase/auth_store.h"
#include "pocketbase/client_exception.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>

// QCOMPARE cannot take JSON values; this shows both sides when they differ.
#define FQ_COMPARE_JSON(actual, expected)                                                                    \
    do {                                                                                                     \
        const ::fqtest::Json fqActual = (actual);                                                            \
        const ::fqtest::Json fqExpected = (expected);                                                        \
        QVERIFY2(fqActual == fqExpected, (fqActual.dump() + " != " + fqExpected.dump()).c_str());            \
    } while (false)

namespace fqtest {

using pocketbase::Json;

// Runs a task to its end, rethrowing what it threw.
template <typename T>
T run(QCoro::Task<T>&& task) {
    return fqtest::waitFor(std::move(task));
}

struct Client {
    pocketbase::AuthStore store;
    pocketbase::PocketBase pb;

    explicit Client(const QString& url)
        : pb(url, &store) {}

    static std::unique_ptr<Client> login(const TestBackend& server, const DemoLogin& who) {
        auto client = std::make_unique<Client>(server.url());
        run(client->pb.collection(QStringLiteral("users"))
                .authWithPassword(QString::fromUtf8(who.email), QString::fromUtf8(who.password)));
        return client;
    }

    Json call(const QByteArray& method, const QString& path, const Json& body = Json::object()) {
        return run(pb.send(path, pocketbase::SendOptions{method, body, {}}));
    }
    Json post(const QString& path, const Json& body) { return call("POST", path, body); }
};

// What a refused call answered.
struct Refusal {
    int status = 0;
    QString message;
    Json data;
};

// Runs a call that must fail; a success fails the test (status -1).
template <typename Fn>
Refusal refusalOf(Fn&& call) {
    try {
        call();
    } catch (const pocketbase::ClientException& e) {
        return Refusal{e.statusCode(), e.message(), e.response().value("data", Json::object())};
    }
    return Refusal{-1, QStringLiteral("the call succeeded"), Json::object()};
}

struct RawReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

// One plain HTTP request; Authorization is sent only when token is not empty.
inline RawReply rawRequest(QNetworkAccessManager& nam, const QString& url, const QByteArray& method,
                           const QByteArray& body = QByteArray(), const QString& token = QString()) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", token.toLatin1());
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    RawReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    reply->deleteLater();
    return out;
}

} // namespace fqtest
