#include "response.h"

namespace backend {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return status < 300 ? "OK" : status < 500 ? "Error" : "Server Error";
    }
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
