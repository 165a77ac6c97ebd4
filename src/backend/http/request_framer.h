#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace backend {

struct HttpLimits {
    qint64 maxHeaderBytes = 64 * 1024;
    qint64 maxBodyBytes = 1024 * 1024;
};

// Follows the request boundaries of one connection's byte stream (head, Content-Length or chunked
// body) so that oversized or unwanted requests are refused before the HTTP parser buffers them.
class RequestFramer final {
public:
    enum class Verdict { Ok, HeaderTooLarge, BodyTooLarge, Malformed, Upgrade };

    explicit RequestFramer(HttpLimits limits = {});

    // Consumes the next bytes of the stream. Once a verdict other than Ok is returned, the
    // connection is to be answered with an error and closed; further input is not examined.
    Verdict feed(QByteArrayView data);

    enum class Position { BetweenRequests, InHead, InBody };
    // Where the stream stands after the bytes fed so far.
    Position position() const;

    // After BodyTooLarge with a declared length: how many body bytes the client will still send.
    qint64 declaredBodyRemaining() const { return m_remaining; }
    // The head just completed asked for "Expect: 100-continue" (reset by the caller).
    bool takeExpectContinue();

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer, Failed };
    Verdict parseHead();
    Verdict fail(Verdict verdict);

    HttpLimits m_limits;
    State m_state = State::Head;
    QByteArray m_line;
    qint64 m_remaining = 0;
    qint64 m_chunkedTotal = 0;
    bool m_expectContinue = false;
    Verdict m_failure = Verdict::Ok;
};

} // namespace backend
