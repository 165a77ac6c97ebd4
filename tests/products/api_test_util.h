#pragma once

// Helpers for tests of the backend helper operations: running a coroutine to its end (value or
// exception), counting the HTTP requests the client makes, a logged-in client for the global `pb`, and
// a scripted server with such a client for wire tests.

#include "common/pb.h"
#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "support/scripted_http_server.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace fqtest {

struct Unit {};

// The end of a coroutine: its value, or the exception it threw.
template <typename T>
struct TaskResult {
    std::optional<std::conditional_t<std::is_void_v<T>, Unit, T>> value;
    std::exception_ptr error;

    // Rethrows the exception as E and returns it, or nothing when there was none or another one.
    template <typename E>
    std::optional<E> errorAs() const {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <typename T>
QCoro::Task<TaskResult<T>> captureResult(QCoro::Task<T> task) {
    TaskResult<T> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.value = Unit{};
        } else {
            result.value = co_await std::move(task);
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Runs the task in a nested event loop until it ends. (QCoro::waitFor alone never returns when the
// task throws.)
template <typename T>
TaskResult<T> runTask(QCoro::Task<T> task) {
    return QCoro::waitFor(captureResult(std::move(task)));
}

// Every finished request of a client's network manager, in order.
class RequestLog final : public QObject {
public:
    struct Entry {
        QUrl url;
        int status = 0;
        QString query(const QString& key) const {
            return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
        }
    };

    explicit RequestLog(QNetworkAccessManager* network) {
        connect(network, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) {
            m_entries.append(
                {reply->url(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()});
        });
    }

    const QList<Entry>& entries() const { return m_entries; }
    qsizetype count() const { return m_entries.size(); }
    void clear() { m_entries.clear(); }

private:
    QList<Entry> m_entries;
};

// A client of baseUrl installed as the global `pb` for its lifetime.
class GlobalClient final {
public:
    explicit GlobalClient(const QString& baseUrl)
        : m_store(std::make_unique<pocketbase::AuthStore>())
        , m_client(std::make_unique<pocketbase::PocketBase>(baseUrl, m_store.get()))
        , m_log(std::make_unique<RequestLog>(m_client->network()))
        , m_previous(pb) {
        pb = m_client.get();
    }
    ~GlobalClient() {
        pb = m_previous;
        m_log.reset();
        m_client.reset();
    }
    Q_DISABLE_COPY_MOVE(GlobalClient)

    // Password login; false when the backend refuses it.
    bool login(const char* email, const char* password) {
        const auto result =
            runTask(m_client->collection(QStringLiteral("users"))
                        .authWithPassword(QString::fromUtf8(email), QString::fromUtf8(password)));
        return result.value.has_value();
    }

    pocketbase::PocketBase* client() const { return m_client.get(); }
    RequestLog& requests() const { return *m_log; }

private:
    std::unique_ptr<pocketbase::AuthStore> m_store;
    std::unique_ptr<pocketbase::PocketBase> m_client;
    std::unique_ptr<RequestLog> m_log;
    pocketbase::PocketBase* m_previous;
};

// A scripted server and a client of it installed as the global `pb`, fresh for each test function:
// start() in init(), stop() in cleanup().
class ScriptedSession final {
public:
    ScriptedSession() = default;
    Q_DISABLE_COPY_MOVE(ScriptedSession)

    // False when the server finds no port to listen on.
    bool start() {
        m_server = std::make_unique<ScriptedHttpServer>();
        if (!m_server->listen())
            return false;
        m_client = std::make_unique<GlobalClient>(m_server->baseUrl());
        return true;
    }
    // The client goes first, then the server.
    void stop() {
        m_client.reset();
        m_server.reset();
    }

    ScriptedHttpServer* server() const { return m_server.get(); }
    GlobalClient* client() const { return m_client.get(); }

private:
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<GlobalClient> m_client;
};

} // namespace fqtest
