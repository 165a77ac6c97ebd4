#include "server_trust.h"

#include "pocketbase.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <memory>

namespace pocketbase {

namespace {

constexpr int kCheckTimeoutMs = 15000;

// Errors that only say "no authority vouches for this certificate" or "issued for another name":
// a pin replaces exactly that check.
bool pinReplaces(QSslError::SslError error) {
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

bool isValidityError(QSslError::SslError error) {
    return error == QSslError::CertificateExpired || error == QSslError::CertificateNotYetValid;
}

QSslCertificate peerOf(QNetworkReply* reply, const QList<QSslError>& errors) {
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    if (!peer.isNull())
        return peer;
    for (const QSslError& error : errors) {
        if (!error.certificate().isNull())
            return error.certificate();
    }
    return QSslCertificate();
}

QString originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

ServerTrust::ServerTrust(QNetworkAccessManager* network)
    : QObject(network)
    , m_network(network) {
    // Both signals reach us while the handshake waits: ignoring the errors or aborting decides
    // before the request is written.
    connect(network, &QNetworkAccessManager::sslErrors, this, &ServerTrust::onSslErrors);
    connect(network, &QNetworkAccessManager::encrypted, this, &ServerTrust::onEncrypted);
    connect(network, &QNetworkAccessManager::finished, this, &ServerTrust::onFinished);
}

ServerTrust& ServerTrust::of(const PocketBase& client) {
    return *client.network()->findChild<ServerTrust*>(QString(), Qt::FindDirectChildrenOnly);
}

ServerTrust::Refusal ServerTrust::judge(const QSslCertificate& certificate,
                                        const QList<QSslError>& errors) const {
    if (certificate.isNull())
        return Refusal::Invalid;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool outsideValidity = certificate.expiryDate() < now || certificate.effectiveDate() > now;
    for (const QSslError& error : errors) {
        if (isValidityError(error.error()))
            return Refusal::Expired;
    }
    if (outsideValidity)
        return Refusal::Expired;
    if (m_pin.isEmpty())
        return errors.isEmpty() ? Refusal::None : Refusal::Unknown;
    if (certificate.digest(QCryptographicHash::Sha256) != m_pin)
        return Refusal::Changed;
    for (const QSslError& error : errors) {
        if (!pinReplaces(error.error()))
            return Refusal::Invalid;
    }
    return Refusal::None;
}

void ServerTrust::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors) {
    const QSslCertificate certificate = peerOf(reply, errors);
    const Refusal refusal = judge(certificate, errors);
    if (refusal == Refusal::None)
        reply->ignoreSslErrors(errors);
    else
        refuse(reply, refusal, certificate);
}

void ServerTrust::onEncrypted(QNetworkReply* reply) {
    // A certificate an authority signed passes the system's check without errors; a pin still binds.
    if (m_pin.isEmpty())
        return;
    const QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    const Refusal refusal = judge(certificate, {});
    if (refusal != Refusal::None) {
        refuse(reply, refusal, certificate);
        reply->abort();
    }
}

void ServerTrust::offerSession(QNetworkRequest& request) const {
    if (request.url().scheme() != QLatin1String("https"))
        return;
    QSslConfiguration configuration = request.sslConfiguration();
    // TLS 1.2 (the server allows it only with ECDHE and AEAD ciphers): a resumed TLS 1.2 session costs a
    // ticket's decryption and a few hashes on either side, a resumed TLS 1.3 handshake a key exchange and
    // the whole key schedule, several times the CPU, on every request of the till.
    configuration.setProtocol(QSsl::TlsV1_2);
    // Without this Qt neither keeps the ticket a server sends nor offers one back.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (const auto it = m_sessions.constFind(originOf(request.url())); it != m_sessions.cend())
        configuration.setSessionTicket(*it);
    request.setSslConfiguration(configuration);
}

void ServerTrust::onFinished(QNetworkReply* reply) {
    if (reply->url().scheme() != QLatin1String("https"))
        return;
    const QString origin = originOf(reply->url());
    if (reply->property(kRefusalProperty).isValid()) {
        // Nothing of a refused server is offered to the next connection.
        m_sessions.remove(origin);
        return;
    }
    const QByteArray ticket = reply->sslConfiguration().sessionTicket();
    if (!ticket.isEmpty())
        m_sessions.insert(origin, ticket);
}

void ServerTrust::refuse(QNetworkReply* reply, Refusal refusal, const QSslCertificate& certificate) {
    m_lastRefusal = refusal;
    m_lastCertificate = certificate;
    reply->setProperty(kRefusalProperty, refusalText(refusal, reply->url().host(), fingerprint(certificate),
                                                     fingerprintText(m_pin)));
    emit refused(refusal, certificate);
}

QCoro::Task<ServerTrust::Refusal> ServerTrust::check(QUrl baseUrl) {
    QPointer self(this);
    QString path = baseUrl.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    baseUrl.setPath(path + QStringLiteral("api/health"));
    QNetworkRequest request(baseUrl);
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kCheckTimeoutMs);
    offerSession(request);
    m_lastRefusal = Refusal::None;
    m_lastCertificate.reset();
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request));
    co_await reply.get();
    if (!self)
        co_return Refusal::None;
    co_return reply->property(kRefusalProperty).isValid() ? m_lastRefusal : Refusal::None;
}

QString ServerTrust::fingerprint(const QSslCertificate& certificate) {
    return certificate.isNull() ? QString() : fingerprintText(certificate.digest(QCryptographicHash::Sha256));
}

QString ServerTrust::fingerprintText(const QByteArray& sha256) {
    return QString::fromLatin1(sha256.toHex(':').toUpper());
}

QByteArray ServerTrust::parseFingerprint(const QString& text) {
    QString hex = text;
    hex.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    static const QRegularExpression sha256Hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!sha256Hex.match(hex).hasMatch())
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

QString ServerTrust::refusalText(Refusal refusal, const QString& host, const QString& seen,
                                 const QString& pinned) {
    switch (refusal) {
    case Refusal::None:
        return {};
    case Refusal::Unknown:
        return QStringLiteral(
                   "Der Server %1 zeigt ein Zertifikat, dem diese Kasse nicht vertraut (SHA-256 %2). "
                   "Es wurde nichts gesendet.")
            .arg(host, seen);
    case Refusal::Changed:
        return QStringLiteral(
                   "Das Zertifikat des Servers %1 hat sich geändert: erwartet SHA-256 %2, erhalten %3. "
                   "Die Verbindung wurde abgelehnt und nichts gesendet. Ist der Server neu eingerichtet "
                   "worden, tragen Sie den neuen Fingerabdruck ein; sonst wenden Sie sich an die "
                   "Kassenleitung.")
            .arg(host, pinned, seen);
    case Refusal::Expired:
        return QStringLiteral(
                   "Das Zertifikat des Servers %1 ist abgelaufen oder noch nicht gültig. Die Verbindung "
                   "wurde abgelehnt und nichts gesendet.")
            .arg(host);
    case Refusal::Invalid:
        return QStringLiteral(
                   "Das Zertifikat des Servers %1 ist ungültig. Die Verbindung wurde abgelehnt und "
                   "nichts gesendet.")
            .arg(host);
    }
    return {};
}

} // namespace pocketbase
