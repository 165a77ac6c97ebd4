#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace pocketbase {

class PocketBase;

// Which TLS certificates the client accepts, for every request of its network manager (records,
// custom routes, files, the realtime stream). Without a pin only certificates that the system's
// authorities vouch for are accepted. With a pin (the SHA-256 of the server's certificate) exactly that
// certificate is accepted, self-signed or not, and any other is refused, even one an authority signed.
// An expired certificate is always refused. A refusal happens during the TLS handshake, before any
// byte of the request (its Authorization header included) is sent.
// Every request goes on a connection of its own, so each one starts a TLS handshake: the trust keeps
// the last session each server gave (its ticket) and offers it back with the next request to that
// server, which then resumes instead of repeating the full handshake. It speaks TLS 1.2 for that:
// resuming it needs no key exchange. The checks above apply to a
// resumed connection as to any other: it shows the certificate of the session it resumes, and a
// server that cannot resume it (another one at that address, say) shows its own.
class ServerTrust final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerTrust)

public:
    enum class Refusal {
        None,    // accepted
        Unknown, // not pinned and no authority vouches for it: the user may decide to trust it
        Changed, // another certificate than the pinned one
        Expired, // outside its validity period
        Invalid, // broken in another way (revoked, bad signature, wrong purpose)
    };

    // The reply property that carries the German refusal text of a refused request.
    static constexpr const char* kRefusalProperty = "pocketbase_tls_refusal";

    explicit ServerTrust(QNetworkAccessManager* network);

    // The trust of client's requests, created with the client.
    static ServerTrust& of(const PocketBase& client);

    // 32 bytes, or empty for no pin.
    void setPinnedFingerprint(const QByteArray& sha256) { m_pin = sha256; }
    QByteArray pinnedFingerprint() const { return m_pin; }

    // What the last refused handshake showed.
    Refusal lastRefusal() const { return m_lastRefusal; }
    QSslCertificate lastRefusedCertificate() const { return m_lastCertificate.value_or(QSslCertificate()); }

    // Connects to baseUrl's /api/health without any header of the client and says whether the server's
    // certificate is trusted. A server that cannot be reached at all gives Refusal::None: nothing to
    // decide about its certificate yet.
    QCoro::Task<Refusal> check(QUrl baseUrl);

    // "AB:CD:…" for the SHA-256 of certificate; parse() accepts it with or without colons or blanks in
    // any case and gives 32 bytes, or empty when the text is no SHA-256 fingerprint.
    static QString fingerprint(const QSslCertificate& certificate);
    static QString fingerprintText(const QByteArray& sha256);
    static QByteArray parseFingerprint(const QString& text);

    // The German message for a refusal of host's certificate.
    static QString refusalText(Refusal refusal, const QString& host, const QString& seen,
                               const QString& pinned);

    // The decision on one handshake: the certificate shown and the errors of the system's check.
    Refusal judge(const QSslCertificate& certificate, const QList<QSslError>& errors) const;

    // Lets an https request offer the last session of its server back.
    void offerSession(QNetworkRequest& request) const;

signals:
    void refused(pocketbase::ServerTrust::Refusal refusal, const QSslCertificate& certificate);

private:
    void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void onEncrypted(QNetworkReply* reply);
    void onFinished(QNetworkReply* reply);
    void refuse(QNetworkReply* reply, Refusal refusal, const QSslCertificate& certificate);

    QNetworkAccessManager* m_network;
    QByteArray m_pin;
    Refusal m_lastRefusal = Refusal::None;
    // Made only when a handshake is refused: a certificate object loads the TLS library, which a
    // client of a plain-http server never needs.
    std::optional<QSslCertificate> m_lastCertificate;
    QHash<QString, QByteArray> m_sessions; // by origin (scheme, host, port)
};

} // namespace pocketbase
