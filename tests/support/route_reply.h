#pragma once

// A route call of a test that answers with status and body instead of throwing, so refusals can be
// compared like successes.

#include "pocketbase/client_exception.h"
#include "pocketbase/pocketbase.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <string>

namespace fqtest {

struct Reply {
    int status = 0;
    pocketbase::Json body;

    QString message() const {
        return body.is_object() && body.contains("message") && body["message"].is_string()
                   ? QString::fromStdString(body["message"].get<std::string>())
                   : QString();
    }
    // The validation code the server gave a field of the body ("data": {field: {"code": ...}}).
    std::string fieldCode(const char* field) const {
        if (!body.is_object() || !body.contains("data") || !body["data"].contains(field))
            return {};
        return body["data"][field].value("code", std::string());
    }
};

// A query after "?" in path goes out as the client's query parameters.
inline QCoro::Task<Reply> callRoute(pocketbase::PocketBase* pb, QString path, QByteArray method,
                                    pocketbase::Json body) {
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    pocketbase::SendOptions options{method, body, {}};
    const qsizetype mark = path.indexOf(QLatin1Char('?'));
    if (mark >= 0) {
        for (const QString& pair : path.mid(mark + 1).split(QLatin1Char('&'))) {
            const QStringList parts = pair.split(QLatin1Char('='));
            options.query.append({parts.value(0), parts.value(1)});
        }
        path.truncate(mark);
    }
    try {
        pocketbase::Json out = co_await pb->send(path, std::move(options));
        co_return Reply{200, std::move(out)};
    } catch (const pocketbase::ClientException& e) {
        co_return Reply{e.statusCode(), e.response()};
    }
}

} // namespace fqtest
