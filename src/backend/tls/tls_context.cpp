#include "tls_context.h"
#include "../common/clock.h"

#include <QSslCertificate>
#include <QSslKey>
#include <cstring>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>

namespace backend {

namespace {

// A till offers back only the last ticket it got: one per handshake is all it uses.
constexpr size_t kTicketsPerHandshake = 1;
const unsigned char kSessionContext[] = "fennaquist-backend";
// TLS 1.2: a fresh ECDHE key exchange in every full handshake and authenticated encryption only
// (no CBC, no RSA key transport, no static DH), for ECDSA and RSA certificates alike.
constexpr char kTls12Ciphers[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                 "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                 "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls12Groups[] = "X25519:P-256:P-384";

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

[[noreturn]] void failWith(const char* what) {
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(std::string("TLS context: ") + what + (code ? std::string(": ") + reason : ""));
}

// A copy of pem: the BIO does not depend on the bytes given.
std::unique_ptr<BIO, BioDeleter> memoryOf(const QByteArray& pem) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || BIO_write(bio.get(), pem.constData(), static_cast<int>(pem.size())) != pem.size())
        failWith("out of memory");
    return bio;
}

std::unique_ptr<X509, X509Deleter> certificateOf(const QSslCertificate& certificate) {
    const auto bio = memoryOf(certificate.toPem());
    std::unique_ptr<X509, X509Deleter> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        failWith("certificate unreadable");
    return cert;
}

bool fillRandom(unsigned char* bytes, size_t size) {
    return RAND_bytes(bytes, static_cast<int>(size)) == 1;
}

} // namespace

TlsContext::TlsContext(const QSslConfiguration& configuration) {
    const QList<QSslCertificate> chain = configuration.localCertificateChain();
    if (chain.isEmpty() || configuration.privateKey().isNull())
        throw std::runtime_error("TLS context: no certificate or key");
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context)
        failWith("cannot create");
    try {
        if (SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION) != 1)
            failWith("protocol versions");
        if (SSL_CTX_set_cipher_list(m_context, kTls12Ciphers) != 1 ||
            SSL_CTX_set1_groups_list(m_context, kTls12Groups) != 1)
            failWith("ciphers");
        // No renegotiation (a client could make the server repeat its most expensive step at will);
        // the server's order of ciphers decides.
        SSL_CTX_set_options(m_context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                           SSL_OP_NO_COMPRESSION);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);

        if (SSL_CTX_use_certificate(m_context, certificateOf(chain.first()).get()) != 1)
            failWith("certificate refused");
        for (qsizetype i = 1; i < chain.size(); ++i) {
            // add1 takes its own reference.
            if (SSL_CTX_add1_chain_cert(m_context, certificateOf(chain[i]).get()) != 1)
                failWith("chain certificate refused");
        }
        const auto keyBio = memoryOf(configuration.privateKey().toPem());
        const std::unique_ptr<EVP_PKEY, KeyDeleter> key(
            PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!key || SSL_CTX_use_PrivateKey(m_context, key.get()) != 1)
            failWith("key refused");
        if (SSL_CTX_check_private_key(m_context) != 1)
            failWith("key does not match the certificate");

        // Resumption: stateless tickets (TLS 1.3 and 1.2) under this context's own random ticket keys,
        // and the server-side session cache for clients that resume by session id.
        SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_SERVER);
        SSL_CTX_set_session_id_context(m_context, kSessionContext, sizeof kSessionContext - 1);
        SSL_CTX_set_timeout(m_context, kSessionLifetimeSeconds);
        SSL_CTX_set_num_tickets(m_context, kTicketsPerHandshake);
        m_ticketCipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (!m_ticketCipher)
            failWith("ticket cipher");
        rotateTicketKeys();
        SSL_CTX_set_app_data(m_context, this);
        SSL_CTX_set_tlsext_ticket_key_evp_cb(m_context, &TlsContext::onTicketKey);
    } catch (...) {
        EVP_CIPHER_free(m_ticketCipher);
        SSL_CTX_free(m_context);
        throw;
    }
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
    EVP_CIPHER_free(m_ticketCipher);
    OPENSSL_cleanse(&m_currentKey, sizeof m_currentKey);
    OPENSSL_cleanse(&m_previousKey, sizeof m_previousKey);
}

void TlsContext::rotateTicketKeys() {
    const qint64 now = Clock::nowSecs();
    if (m_currentKey.createdSecs != 0 && now - m_currentKey.createdSecs < kSessionLifetimeSeconds &&
        now >= m_currentKey.createdSecs)
        return;
    TicketKey key;
    if (!fillRandom(key.name.data(), key.name.size()) ||
        !fillRandom(key.cipherKey.data(), key.cipherKey.size()) ||
        !fillRandom(key.macKey.data(), key.macKey.size()))
        return; // no new key: the current one goes on serving (or, at the start, none is issued)
    key.createdSecs = now;
    // The previous key of a clock set back (or of a key twice the lifetime old) is dropped with it.
    const bool previousStillServes = m_currentKey.createdSecs != 0 && now >= m_currentKey.createdSecs &&
                                     now - m_currentKey.createdSecs < 2 * kSessionLifetimeSeconds;
    m_previousKey = previousStillServes ? m_currentKey : TicketKey{};
    m_currentKey = key;
    OPENSSL_cleanse(&key, sizeof key);
}

int TlsContext::onTicketKey(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                            EVP_MAC_CTX* mac, int encrypt) {
    auto* self = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    return self ? self->ticketKey(name, iv, cipher, mac, encrypt != 0) : -1;
}

// OpenSSL's ticket key callback: 1 with the key set up, 0 for no ticket (issuing) or an unknown key
// (a full handshake follows), 2 for a key that still opens the ticket but is being replaced (a new
// ticket under the current key is issued), -1 on failure.
int TlsContext::ticketKey(unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                          bool encrypt) {
    const std::lock_guard lock(m_keysLock);
    rotateTicketKeys();
    const TicketKey* key = nullptr;
    int found = 1;
    if (encrypt) {
        if (m_currentKey.createdSecs == 0)
            return 0;
        key = &m_currentKey;
        std::memcpy(name, key->name.data(), key->name.size());
        if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(m_ticketCipher)) != 1)
            return -1;
    } else if (m_currentKey.createdSecs != 0 &&
               std::memcmp(name, m_currentKey.name.data(), m_currentKey.name.size()) == 0) {
        key = &m_currentKey;
    } else if (m_previousKey.createdSecs != 0 &&
               std::memcmp(name, m_previousKey.name.data(), m_previousKey.name.size()) == 0) {
        key = &m_previousKey;
        found = 2;
    } else {
        return 0;
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(key->macKey.data()),
                                          key->macKey.size()),
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(mac, params) != 1 ||
        EVP_CipherInit_ex(cipher, m_ticketCipher, nullptr, key->cipherKey.data(), iv, encrypt ? 1 : 0) != 1)
        return -1;
    return found;
}

void TlsContext::countHandshake(bool resumed) {
    (resumed ? m_resumed : m_full).fetch_add(1);
}

} // namespace backend
