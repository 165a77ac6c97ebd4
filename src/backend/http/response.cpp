#include "response.h"

namespace backend {

Response Response::json(int status, const Json& body) {
    return bytes(status, dumpJson(body), QByteArrayLiteral("application/json"));
}

Response Response::noContent() {
    Response r;
    r.m_status = 204;
    return r;
}

Response Response::bytes(int status, QByteArray body, QByteArray contentType) {
    Response r;
    r.m_status = status;
    r.m_body = std::move(body);
    r.m_headers.append({QByteArrayLiteral("Content-Type"), std::move(contentType)});
    return r;
}

Response Response::stream(StreamStarter starter) {
    Response r;
    r.m_stream = std::move(starter);
    return r;
}

Response& Response::setHeader(QByteArray name, QByteArray value) {
    for (auto& header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = std::move(value);
            return *this;
        }
    }
    m_headers.append({std::move(name), std::move(value)});
    return *this;
}

} // namespace backend
