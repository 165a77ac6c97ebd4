#include "request_framer.h"

#include <QList>

namespace backend {

namespace {
constexpr qint64 kMaxChunkLine = 1024;

// "METHOD SP target SP HTTP/1.x": exactly two single spaces, a method of letters, a target without
// blanks or control characters. Anything else (a raw space in the path, say) is a bad request.
bool isValidRequestLine(QByteArrayView line) {
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    if (first <= 0 || last <= first + 1)
        return false;
    for (const char c : line.first(first)) {
        if (c < 'A' || c > 'Z')
            return false;
    }
    for (const char c : line.sliced(first + 1, last - first - 1)) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    }
    const QByteArrayView version = line.sliced(last + 1);
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}
} // namespace

RequestFramer::RequestFramer(HttpLimits limits)
    : m_limits(limits) {}

bool RequestFramer::takeExpectContinue() {
    const bool value = m_expectContinue;
    m_expectContinue = false;
    return value;
}

RequestFramer::Position RequestFramer::position() const {
    switch (m_state) {
    case State::Head:
    case State::Failed:
        return m_line.isEmpty() ? Position::BetweenRequests : Position::InHead;
    default:
        return Position::InBody;
    }
}

RequestFramer::Verdict RequestFramer::fail(Verdict verdict) {
    m_state = State::Failed;
    m_failure = verdict;
    return verdict;
}

RequestFramer::Verdict RequestFramer::feed(QByteArrayView data) {
    qsizetype pos = 0;
    while (pos < data.size()) {
        switch (m_state) {
        case State::Failed:
            return m_failure;
        case State::Head: {
            // Slices keep pipelined small requests from copying the whole chunk again and again.
            const qsizetype take = qMin<qsizetype>(data.size() - pos, 4096);
            qsizetype searchFrom = qMax<qsizetype>(0, m_line.size() - 3);
            m_line.append(data.sliced(pos, take));
            pos += take;
            // Blank lines before a request line are tolerated, as in RFC 9112 2.2.
            while (m_line.startsWith("\r\n")) {
                m_line.remove(0, 2);
                searchFrom = 0;
            }
            const qsizetype end = m_line.indexOf("\r\n\r\n", qMin(searchFrom, m_line.size()));
            if (end < 0) {
                if (m_line.size() > m_limits.maxHeaderBytes)
                    return fail(Verdict::HeaderTooLarge);
                break;
            }
            if (end > m_limits.maxHeaderBytes)
                return fail(Verdict::HeaderTooLarge);
            // The bytes after the head are a suffix of this chunk: the body or the next request.
            const qsizetype restSize = m_line.size() - (end + 4);
            m_line.truncate(end + 4);
            const Verdict verdict = parseHead();
            m_line.clear();
            if (verdict != Verdict::Ok)
                return fail(verdict);
            pos -= restSize;
            break;
        }
        case State::Body: {
            const qint64 take = qMin<qint64>(m_remaining, data.size() - pos);
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::Head;
            break;
        }
        case State::ChunkSize:
        case State::Trailer: {
            const char c = data[pos++];
            m_line.append(c);
            if (m_line.size() > kMaxChunkLine)
                return fail(Verdict::Malformed);
            if (!m_line.endsWith("\r\n"))
                break;
            const QByteArray line = m_line.chopped(2);
            m_line.clear();
            if (m_state == State::Trailer) {
                if (line.isEmpty())
                    m_state = State::Head;
                break;
            }
            const qsizetype semicolon = line.indexOf(';');
            bool ok = false;
            const qint64 size = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return fail(Verdict::Malformed);
            m_chunkedTotal += size;
            if (m_chunkedTotal > m_limits.maxBodyBytes)
                return fail(Verdict::BodyTooLarge);
            if (size == 0) {
                m_state = State::Trailer;
            } else {
                m_remaining = size;
                m_state = State::ChunkData;
            }
            break;
        }
        case State::ChunkData: {
            const qint64 take = qMin<qint64>(m_remaining, data.size() - pos);
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                m_state = State::ChunkDataEnd;
                m_line.clear();
            }
            break;
        }
        case State::ChunkDataEnd: {
            m_line.append(data[pos++]);
            if (m_line.size() == 2) {
                if (m_line != "\r\n")
                    return fail(Verdict::Malformed);
                m_line.clear();
                m_state = State::ChunkSize;
            }
            break;
        }
        }
    }
    return m_state == State::Failed ? m_failure : Verdict::Ok;
}

RequestFramer::Verdict RequestFramer::parseHead() {
    const QList<QByteArray> lines = m_line.split('\n');
    if (!isValidRequestLine(QByteArrayView(lines[0]).chopped(lines[0].endsWith('\r') ? 1 : 0)))
        return Verdict::Malformed;
    qint64 contentLength = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Verdict::Malformed;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0 || (contentLength >= 0 && contentLength != length))
                return Verdict::Malformed;
            contentLength = length;
        } else if (name == "transfer-encoding") {
            if (!value.toLower().contains("chunked"))
                return Verdict::Malformed;
            chunked = true;
        } else if (name == "upgrade") {
            return Verdict::Upgrade;
        } else if (name == "expect" && value.toLower() == "100-continue") {
            m_expectContinue = true;
        }
    }
    if (chunked && contentLength >= 0)
        return Verdict::Malformed;
    if (chunked) {
        m_chunkedTotal = 0;
        m_state = State::ChunkSize;
        return Verdict::Ok;
    }
    if (contentLength > m_limits.maxBodyBytes) {
        m_remaining = contentLength;
        return Verdict::BodyTooLarge;
    }
    m_remaining = qMax<qint64>(contentLength, 0);
    m_state = m_remaining > 0 ? State::Body : State::Head;
    return Verdict::Ok;
}

} // namespace backend
