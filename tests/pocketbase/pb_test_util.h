#pragma once

#include "pocketbase/client_exception.h"
#include "pocketbase/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace fqtest {

// A JWT-shaped token (the signature is never checked by the client) with the given payload text.
inline QString makeToken(const QByteArray& payloadJson) {
    const auto enc = [](const QByteArray& b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(enc(R"({"alg":"HS256","typ":"JWT"})") + '.' + enc(payloadJson) + '.' +
                               "c2lnbmF0dXJl");
}

inline QString tokenExpiringAt(qint64 exp) {
    return makeToken(R"({"collectionId":"_pb_users_auth_","exp":)" + QByteArray::number(exp) +
                     R"(,"id":"u1","type":"auth"})");
}

// Result of a client coroutine: its value, or the ClientException it threw.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<pocketbase::ClientException> error;
    bool done = false;
};
template <>
struct Outcome<void> {
    std::optional<pocketbase::ClientException> error;
    bool done = false;
};

// QCoro::waitFor never returns when the awaited task throws, so tests await through this.
template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> out;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out.value = co_await std::move(task);
    } catch (const pocketbase::ClientException& e) {
        out.error = e;
    }
    out.done = true;
    co_return out;
}

// Runs a task in the background; the test polls the shared outcome with QTRY_*.
template <typename T>
QCoro::Task<void> trackInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    *out = co_await capture(std::move(task));
}

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    trackInto(std::move(task), out); // runs on by itself
    return out;
}

} // namespace fqtest
