#include "auth_store.h"

#include <QByteArray>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QMetaMethod>
#include <QPointer>
#include <QStringList>

namespace pocketbase {

namespace {

// The "exp" claim of a JWT: an integer as is, anything else parsed from its text form, 0 otherwise.
// std::nullopt when the token is not three parts with a base64url JSON object in the middle.
std::optional<qint64> expiryOf(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts.at(1).toLatin1();
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding |
                                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto claims = parseJson(*decoded);
    if (!claims || !claims->is_object())
        return std::nullopt;
    const auto it = claims->find("exp");
    if (it == claims->end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    bool ok = false;
    const qint64 parsed = RecordModel::toText(*it).toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

qint64 floorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// exp (whole seconds) > now (seconds with milliseconds) ⇔ exp > floor(now)
bool expiresAfter(const std::optional<qint64>& exp, qint64 nowMsecsSinceEpoch) {
    return exp && *exp > floorDiv(nowMsecsSinceEpoch, 1000);
}

} // namespace

AuthStore::AuthStore(std::optional<QString> storedText, SaveHook save, ClearHook clear, QObject* parent)
    : QObject(parent)
    , m_saveHook(std::move(save))
    , m_clearHook(std::move(clear)) {
    if (!storedText || storedText->isEmpty())
        return;
    const auto decoded = parseJson(storedText->toUtf8());
    if (!decoded)
        return; // unreadable: logged out, the stored text stays until the next save or clear
    const Json stored = decoded->is_object() ? *decoded : Json::object();
    const auto token = stored.find("token");
    const auto model = stored.find("model");
    this->save(token != stored.end() && token->is_string() ? fromStd(token->get<std::string>()) : QString(),
               RecordModel::toRecord(model != stored.end() ? *model : Json::object()));
}

AuthStore::~AuthStore() = default;

bool AuthStore::isValid() const {
    return expiresAfter(m_expiry, QDateTime::currentMSecsSinceEpoch());
}

bool AuthStore::isTokenValid(const QString& token, qint64 nowMsecsSinceEpoch) {
    return expiresAfter(expiryOf(token), nowMsecsSinceEpoch);
}

void AuthStore::save(const QString& token, const std::optional<RecordModel>& record) {
    m_token = token;
    m_expiry = expiryOf(token);
    m_record = record;
    notify();
    Json stored = Json::object();
    stored["token"] = toStd(token);
    stored["model"] = record ? record->data() : Json(nullptr);
    enqueue({true, fromStd(stored.dump(-1, ' ', false, Json::error_handler_t::replace))});
}

void AuthStore::clear() {
    m_token.clear();
    m_expiry.reset();
    m_record.reset();
    notify();
    enqueue({false, QString()});
}

void AuthStore::notify() {
    // Like a broadcast stream: the listeners of this moment get the event, later on the event loop.
    if (!isSignalConnected(QMetaMethod::fromSignal(&AuthStore::changed)))
        return;
    QMetaObject::invokeMethod(
        this, [this, token = m_token, record = m_record] { Q_EMIT changed(token, record); },
        Qt::QueuedConnection);
}

void AuthStore::enqueue(PendingHook hook) {
    m_queue.push_back(std::move(hook));
    if (!m_draining)
        drainQueue(); // runs on by itself; its frame is freed when the queue is empty
}

QCoro::Task<void> AuthStore::drainQueue() {
    QPointer self(this);
    m_draining = true;
    while (!m_queue.empty()) {
        PendingHook next = std::move(m_queue.front());
        m_queue.pop_front();
        // Copies keep the hooks alive for the whole write, whatever happens to the store meanwhile.
        SaveHook saveHook = m_saveHook;
        ClearHook clearHook = m_clearHook;
        try {
            if (next.isSave && saveHook)
                co_await saveHook(next.text);
            else if (!next.isSave && clearHook)
                co_await clearHook();
        } catch (...) {
            // A failed write does not stop the later ones; the next save or clear rewrites the state.
        }
        if (!self)
            co_return;
    }
    m_draining = false;
    Q_EMIT persistenceIdle();
}

QCoro::Task<void> AuthStore::waitForPersistence() {
    if (!m_draining && m_queue.empty())
        co_return;
    co_await qCoro(this, &AuthStore::persistenceIdle);
}

} // namespace pocketbase
