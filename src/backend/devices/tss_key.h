#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace backend {

// The fiscal device's own ECDSA P-256 key pair. It is made at the first start in the data folder
// (tss_key.pem, PKCS#8, readable by the server's user only) and kept for good: the signatures of
// every stored receipt are checked against it. The serial number is the hex SHA-256 of the public key
// (its DER SubjectPublicKeyInfo), as real devices derive theirs.
class TssKey final {
public:
    static constexpr char kFileName[] = "tss_key.pem";

    ~TssKey();
    Q_DISABLE_COPY_MOVE(TssKey)

    // Reads the key of the data folder, or makes and stores one when there is none. Throws
    // std::runtime_error (German) when the file cannot be read or written.
    static std::shared_ptr<const TssKey> loadOrCreate(const QString& dataDir);
    // The key of the data folder, or none when it has none; never writes (for readers of a folder a
    // running server may own, such as the tax-audit export). Throws like loadOrCreate for a bad file.
    static std::shared_ptr<const TssKey> loadExisting(const QString& dataDir);
    // A key held in memory only (a device used without a data folder, as in-process tests do).
    static std::shared_ptr<const TssKey> ephemeral();

    // The key the device signs with: the one set at the server's start, else an ephemeral one.
    static std::shared_ptr<const TssKey> current();
    static void setCurrent(std::shared_ptr<const TssKey> key);

    // ECDSA with SHA-256 over message; the DER form of the signature (SEQUENCE { r, s }).
    QByteArray sign(const QByteArray& message) const;
    QByteArray publicKeyPem() const { return m_publicPem; }
    QString serialNumber() const { return m_serial; }

    // Checks a DER signature over message against a PEM public key; false for anything malformed.
    static bool verify(const QByteArray& publicKeyPem, const QByteArray& message,
                       const QByteArray& signature);

private:
    struct Handle;
    explicit TssKey(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
    QByteArray m_publicPem;
    QString m_serial;
};

} // namespace backend
