#pragma once

// A logged-in client of a test backend that calls routes and answers with status and body instead of
// throwing, for the route tests of the server and of the screens that talk to it.

#include "pocketbase/auth_store.h"
#include "pocketbase/pocketbase.h"
#include "pocketbase/record_service.h"
#include "support/route_reply.h"
#include "support/test_backend.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QFloat16> // QCOMPARE on JSON values asks whether they convert to qfloat16
#include <memory>

namespace fqtest {

class RouteClient final {
public:
    explicit RouteClient(const QString& url)
        : m_pb(url, &m_store) {}
    Q_DISABLE_COPY_MOVE(RouteClient)

    bool login(const DemoLogin& who) {
        try {
            signIn(who);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Password login that throws what the server answered, so a test that cannot sign in fails there.
    void signIn(const DemoLogin& who) {
        fqtest::waitFor(m_pb.collection(QStringLiteral("users"))
                            .authWithPassword(QString::fromUtf8(who.email), QString::fromUtf8(who.password)));
    }

    Reply send(const QByteArray& method, const QString& path,
               pocketbase::Json body = pocketbase::Json::object()) {
        return fqtest::waitFor(callRoute(&m_pb, path, method, std::move(body)));
    }

    pocketbase::RecordModel record(const QString& collection, const QString& id) {
        return fqtest::waitFor(m_pb.collection(collection).getOne(id));
    }

    QList<pocketbase::RecordModel> list(const QString& collection, const QString& filter) {
        pocketbase::ListOptions options;
        if (!filter.isEmpty())
            options.filter = filter;
        return fqtest::waitFor(m_pb.collection(collection).getFullList(options));
    }

    pocketbase::PocketBase& pb() { return m_pb; }
    pocketbase::AuthStore& store() { return m_store; }

private:
    pocketbase::AuthStore m_store;
    pocketbase::PocketBase m_pb;
};

inline std::unique_ptr<RouteClient> loggedIn(const TestBackend& backend, const DemoLogin& who) {
    auto client = std::make_unique<RouteClient>(backend.url());
    if (!client->login(who))
        return nullptr;
    return client;
}

// A client of the server at url signed in as who; throws when the server refuses the login.
inline std::unique_ptr<RouteClient> signedIn(const QString& url, const DemoLogin& who) {
    auto client = std::make_unique<RouteClient>(url);
    client->signIn(who);
    return client;
}

} // namespace fqtest
