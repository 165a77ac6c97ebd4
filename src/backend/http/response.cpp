#include "response.h"

namespace backend {

namespace {

struct Reason {
    int status;
    const char* text;
};

// The statuses the server answers with.
constexpr Reason kReasons[] = {{200, "OK"},
                               {201, "Created"},
                               {204, "No Content"},
                               {400, "Bad Request"},
                               {401, "Unauthorized"},
                               {403, "Forbidden"},
                               {404, "Not Found"},
                               {405, "Method Not Allowed"},
                               {408, "Request Timeout"},
                               {409, "Conflict"},
                               {413, "Payload Too Large"},
                               {422, "Unprocessable Entity"},
                               {429, "Too Many Requests"},
                               {500, "Internal Server Error"},
                               {502, "Bad Gateway"},
                               {503, "Service Unavailable"},
                               {504, "Gateway Timeout"}};

const char* reasonPhrase(int status) {
    for (const Reason& reason : kReasons) {
        if (reason.status == status)
            return reason.text;
    }
    return status < 300 ? "OK" : status < 500 ? "Error" : "Server Error";
}

} // namespace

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

QByteArray Response::wire(bool head, bool closeAfter) const {
    const bool empty = m_status == 204;
    QByteArray out;
    out.reserve(128 + (head || empty ? 0 : m_body.size()));
    out += "HTTP/1.1 ";
    out += QByteArray::number(m_status);
    out += ' ';
    out += reasonPhrase(m_status);
    out += "\r\n";
    for (const auto& [name, value] : m_headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (closeAfter)
        out += "Connection: close\r\n";
    if (!empty) {
        out += "Content-Length: ";
        out += QByteArray::number(m_body.size());
        out += "\r\n";
    }
    out += "\r\n";
    if (!head && !empty)
        out += m_body;
    return out;
}

} // namespace backend
