/*
 * Gives the server benchmarks a backend process and a minimal HTTP/1.1 client to drive it. Backend
 * launches the server binary on loopback ports chosen by the OS, reads those ports from its
 * startup lines on stdout, and stops it on destruction. Connection opens one loopback TCP
 * connection and sends requests on it one at a time, keeping unread bytes in a buffer between
 * replies. login and checked turn replies into a token or parsed JSON and throw through fail on a
 * non-200 status, while percentile reduces collected timings.
 */
#pragma once

// What the server benchmarks share: a fennaquist-backend started with the demo data in a folder, a
// kept-alive HTTP/1.1 connection with blocking reads (the least client work per request), a login,
// and percentiles of measured times.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Errors from connecting, sending, receiving, a failed check or a backend that does not start all
// reach the caller as std::runtime_error with this text.
[[noreturn]] inline void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// One keep-alive HTTP/1.1 connection with blocking reads: the least client work per request.
class Connection {
public:
    explicit Connection(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot connect");
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return m_fd; }

    struct Reply {
        int status = 0;
        std::string body;
    };

    // extraHeaders must already end each header in CRLF, and the token is sent verbatim as the
    // Authorization value. A POST always carries Content-Type and Content-Length, so an empty POST
    // sends Content-Length: 0.
    static std::string requestText(const std::string& method, const std::string& path,
                                   const std::string& token, const std::string& body,
                                   const std::string& headers) {
        std::string request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
        if (!token.empty())
            request += "Authorization: " + token + "\r\n";
        if (!body.empty() || method == "POST")
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return request + "\r\n" + body;
    }

    // Status and body of one answer in text (head and body).
    static bool parse(const std::string& text, Reply* reply) {
        // Returns false while the head or the full body is still missing, so a caller can append
        // more bytes and call again.
        const size_t headerEnd = text.find("\r\n\r\n");
        if (headerEnd == std::string::npos || text.size() < 12)
            return false;
        std::string headers = text.substr(0, headerEnd);
        std::transform(headers.begin(), headers.end(), headers.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const size_t at = headers.find("content-length:");
        // The head is lowercased so the header is found in any case. The offset of 15 skips the 15
        // characters of "content-length:", and stoul skips the spaces after it. Without the header
        // the body is taken as empty.
        const size_t length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
        if (text.size() < headerEnd + 4 + length)
            return false;
        // The status code starts after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not
        // Found" gives 404.
        reply->status = std::atoi(text.c_str() + 9);
        reply->body = text.substr(headerEnd + 4, length);
        return true;
    }

    // The loop repeats because send may accept only part of the request. MSG_NOSIGNAL makes a
    // closed peer return an error instead of raising SIGPIPE. The reply is then read from
    // m_buffer, which may still hold bytes left over from an earlier read.
    Reply send(const std::string& method, const std::string& path, const std::string& token = {},
               const std::string& body = {}, const std::string& extraHeaders = {}) {
        const std::string request = requestText(method, path, token, body, extraHeaders);
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                fail("send failed");
            sent += static_cast<size_t>(n);
        }
        size_t headerEnd;
        while ((headerEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            fill();
        Reply reply;
        reply.status = std::atoi(m_buffer.c_str() + 9);
        std::string headers = m_buffer.substr(0, headerEnd);
        std::transform(headers.begin(), headers.end(), headers.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const size_t at = headers.find("content-length:");
        const size_t length = at == std::string::npos ? 0 : std::stoul(headers.substr(at + 15));
        // Blocks until the whole body is buffered, then erases exactly this reply's bytes, so any
        // bytes after it stay for the next send on this kept-alive connection.
        while (m_buffer.size() < headerEnd + 4 + length)
            fill();
        reply.body = m_buffer.substr(headerEnd + 4, length);
        m_buffer.erase(0, headerEnd + 4 + length);
        return reply;
    }

private:
    // One blocking recv of up to 64 KiB. End of stream or an error throws, so a reply that is cut
    // short is never returned in part.
    void fill() {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            fail("connection closed");
        m_buffer.append(chunk, static_cast<size_t>(n));
    }

    int m_fd = -1;
    std::string m_buffer;
};

inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Any status but 200 throws with the body in the message. A 200 body that is not JSON makes
// nlohmann's parse throw.
inline Json checked(const Connection::Reply& reply, const char* what) {
    if (reply.status != 200)
        fail(std::string(what) + ": HTTP " + std::to_string(reply.status) + " " + reply.body);
    return Json::parse(reply.body);
}

class Backend {
public:
    // With https, TLS beside plain http; readThreads < 0 keeps the server's default.
    Backend(const QString& program, const QString& dataDir, bool https = false, int readThreads = -1) {
        m_process.setProgram(program);
        // Port 0 lets the OS pick a free port for each listener, and the ports it chose are read
        // from the server's output below.
        QStringList args{QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")};
        if (https)
            args << QStringLiteral("--https") << QStringLiteral("127.0.0.1:0");
        // The bare demo data: the benchmarks book their own sales, comparable with earlier runs.
        args << QStringLiteral("--dir") << dataDir << QStringLiteral("--demo")
             << QStringLiteral("--demo-days") << QStringLiteral("0") << QStringLiteral("--test-hooks");
        m_process.setArguments(args);
        // The thread count reaches the server only through its environment, set on a copy of this
        // process's environment.
        if (readThreads >= 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("FENNAQUIST_READ_THREADS"), QString::number(readThreads));
            m_process.setProcessEnvironment(env);
        }
        // The server's stderr goes straight to this process's stderr, so only stdout is read here.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        static const QRegularExpression plain(QStringLiteral("Server started at http://[^:]+:(\\d+)"));
        static const QRegularExpression tls(QStringLiteral("Server started at https://[^:]+:(\\d+)"));
        QByteArray out;
        // Output can arrive in pieces, so it is gathered and matched again after each read until
        // the http line, and with https also the https line, has appeared. Each wait lasts up to
        // 60 s. If the server exits or stays silent that long, the constructor throws with
        // everything the server printed.
        while (m_process.waitForReadyRead(60000)) {
            out += m_process.readAllStandardOutput();
            const QString text = QString::fromUtf8(out);
            const QRegularExpressionMatch m = plain.match(text);
            const QRegularExpressionMatch t = tls.match(text);
            if (m.hasMatch() && (!https || t.hasMatch())) {
                m_port = static_cast<quint16>(m.captured(1).toUInt());
                m_httpsPort = https ? static_cast<quint16>(t.captured(1).toUInt()) : 0;
                return;
            }
        }
        fail("the backend did not start: " + out.toStdString());
    }
    ~Backend() {
        // Asks the server to stop, and kills it if it has not exited within 10 s.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    quint16 port() const { return m_port; }
    quint16 httpsPort() const { return m_httpsPort; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_httpsPort = 0;
};

// Posts the credentials as JSON without a token and returns the token from the reply, ready to
// pass as send's token argument.
inline std::string login(Connection& c, const char* email, const char* password) {
    const Json body = checked(c.send("POST", "/api/collections/users/auth-with-password", {},
                                     Json{{"identity", email}, {"password", password}}.dump()),
                              "login");
    return body["token"].get<std::string>();
}

} // namespace bench
