#pragma once

#include "json.h"

#include <QString>
#include <QUrl>
#include <exception>
#include <optional>
#include <string>

namespace pocketbase {

// Every failed backend operation throws this.
class ClientException : public std::exception {
public:
    ClientException() = default;
    ClientException(std::optional<QUrl> url, int statusCode, Json response, bool isAbort = false,
                    std::optional<QString> originalError = std::nullopt);

    const std::optional<QUrl>& url() const { return m_url; }
    bool isAbort() const { return m_isAbort; }
    int statusCode() const { return m_statusCode; }     // 0 when no response arrived
    const Json& response() const { return m_response; } // the body when it was an object, else {}
    const std::optional<QString>& originalError() const { return m_originalError; }
    // True when the request was given up because no answer came within its time limit.
    bool isTimeout() const { return m_isTimeout; }

    // A request given up after its time limit: an abort with the German time-out text as its error.
    static ClientException timeout(std::optional<QUrl> url);
    // What a time-out says to the user.
    static QString timeoutText();

    // The body's "message", or an empty text.
    QString message() const;
    // "ClientException: {url: …, isAbort: …, statusCode: …, response: {…}, originalError: …}"
    QString toString() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::optional<QUrl> m_url;
    bool m_isAbort = false;
    bool m_isTimeout = false;
    int m_statusCode = 0;
    Json m_response = Json::object();
    std::optional<QString> m_originalError;
    std::string m_what;
};

} // namespace pocketbase
