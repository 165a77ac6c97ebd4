#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>

class QSslCertificate;

namespace backend {

// A private key and a self-signed certificate, both PEM.
struct PemPair {
    QByteArray certificate;
    QByteArray key;
};

// Where the server's certificate comes from: the shop's own files, or (both empty) the self-signed
// pair in <data>/tls/, created on first start.
struct TlsFiles {
    QString certFile;
    QString keyFile;
};

// An EC P-256 key and a self-signed X.509 certificate for hosts (DNS names or IP addresses, all in
// subjectAltName), valid from notBefore to notAfter. Throws std::runtime_error.
PemPair generateSelfSigned(const QStringList& hosts, const QDateTime& notBefore, const QDateTime& notAfter);

// "AB:CD:…" (SHA-256 of the DER form, upper-case hex pairs).
QString certificateFingerprint(const QSslCertificate& certificate);
// Accepts a fingerprint with or without colons or spaces, any case; empty when it is not 32 bytes.
QByteArray normalizeFingerprint(const QString& text);

// The certificate file the server presents: files.certFile, or <data>/tls/cert.pem.
QString certificatePath(const TlsFiles& files, const QString& dataDir);

// The TLS configuration of the server: TLS 1.2 or later with the given certificate and key. With no
// files given, the data folder's self-signed pair is loaded, or created (key mode 0600) for
// extraHosts and this machine's names. std::nullopt with a German message in *error.
std::optional<QSslConfiguration> loadServerTls(const TlsFiles& files, const QString& dataDir,
                                               const QStringList& extraHosts, QString* error);

} // namespace backend
