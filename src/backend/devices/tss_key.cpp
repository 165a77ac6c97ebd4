#include "tss_key.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace backend {

struct TssKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

namespace {

std::mutex g_currentMutex;
std::shared_ptr<const TssKey> g_current;

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

EVP_PKEY* generateKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail(QStringLiteral("Der Schlüssel der TSS konnte nicht erzeugt werden."));
    return key;
}

QByteArray privatePem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray out;
    if (bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        out = QByteArray(data, static_cast<qsizetype>(size));
    }
    BIO_free(bio);
    return out;
}

EVP_PKEY* readPrivatePem(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

EVP_PKEY* readPublicPem(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

bool isP256(EVP_PKEY* key) {
    char name[64] = {};
    size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof name, &length) == 1 &&
           QByteArray(name) == "prime256v1";
}

} // namespace

TssKey::TssKey(std::unique_ptr<Handle> handle)
    : m_handle(std::move(handle)) {
    unsigned char* der = nullptr;
    const int derSize = i2d_PUBKEY(m_handle->key, &der);
    if (derSize <= 0)
        fail(QStringLiteral("Der öffentliche Schlüssel der TSS kann nicht gelesen werden."));
    const QByteArray publicDer(reinterpret_cast<const char*>(der), derSize);
    OPENSSL_free(der);
    m_serial = QString::fromLatin1(QCryptographicHash::hash(publicDer, QCryptographicHash::Sha256).toHex());
    m_publicPem = "-----BEGIN PUBLIC KEY-----\n";
    const QByteArray base64 = publicDer.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64)
        m_publicPem += base64.mid(i, 64) + '\n';
    m_publicPem += "-----END PUBLIC KEY-----\n";
}

TssKey::~TssKey() = default;

std::shared_ptr<const TssKey> TssKey::loadExisting(const QString& dataDir) {
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kFileName));
    QFile file(path);
    if (!file.exists())
        return nullptr;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Der Schlüssel der TSS (%1) kann nicht gelesen werden.").arg(path));
    auto handle = std::make_unique<Handle>();
    handle->key = readPrivatePem(file.readAll());
    if (!handle->key || !isP256(handle->key))
        fail(QStringLiteral("Der Schlüssel der TSS (%1) ist kein ECDSA-P-256-Schlüssel.").arg(path));
    return std::shared_ptr<const TssKey>(new TssKey(std::move(handle)));
}

std::shared_ptr<const TssKey> TssKey::loadOrCreate(const QString& dataDir) {
    if (std::shared_ptr<const TssKey> existing = loadExisting(dataDir))
        return existing;
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(kFileName));
    auto handle = std::make_unique<Handle>();
    handle->key = generateKey();
    const QByteArray pem = privatePem(handle->key);
    QSaveFile out(path);
    // Readable by the server's user only, from the moment the file exists.
    if (pem.isEmpty() || !out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(pem) != pem.size() || !out.commit())
        fail(QStringLiteral("Der Schlüssel der TSS kann nicht gespeichert werden (%1).").arg(path));
    return std::shared_ptr<const TssKey>(new TssKey(std::move(handle)));
}

std::shared_ptr<const TssKey> TssKey::ephemeral() {
    auto handle = std::make_unique<Handle>();
    handle->key = generateKey();
    return std::shared_ptr<const TssKey>(new TssKey(std::move(handle)));
}

std::shared_ptr<const TssKey> TssKey::current() {
    const std::lock_guard lock(g_currentMutex);
    if (!g_current)
        g_current = ephemeral();
    return g_current;
}

void TssKey::setCurrent(std::shared_ptr<const TssKey> key) {
    const std::lock_guard lock(g_currentMutex);
    g_current = std::move(key);
}

QByteArray TssKey::sign(const QByteArray& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    QByteArray signature;
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_handle->key) == 1 &&
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<size_t>(message.size())) == 1) {
        signature.resize(static_cast<qsizetype>(size));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<size_t>(message.size())) == 1)
            signature.resize(static_cast<qsizetype>(size));
        else
            signature.clear();
    }
    EVP_MD_CTX_free(context);
    if (signature.isEmpty())
        fail(QStringLiteral("Die TSS konnte nicht signieren."));
    return signature;
}

bool TssKey::verify(const QByteArray& publicKeyPem, const QByteArray& message, const QByteArray& signature) {
    EVP_PKEY* key = readPublicPem(publicKeyPem);
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool valid =
        context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<size_t>(message.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

} // namespace backend
