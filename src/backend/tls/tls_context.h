#pragma once

#include <QSslConfiguration>
#include <QtGlobal>
#include <array>
#include <atomic>
#include <mutex>

struct ssl_ctx_st;
struct ssl_st;
struct evp_cipher_st;
struct evp_cipher_ctx_st;
struct evp_mac_ctx_st;

namespace backend {

// The server's one TLS setup, built once for its lifetime: the certificate chain and key of a server
// configuration, TLS 1.2 or later, and its session state. A till closes its connection after every
// request, so each request starts a handshake; one context keeps the tickets it issued decryptable
// (and its session cache filled), so those handshakes resume instead of repeating the certificate
// exchange, and no connection pays for building a context of its own.
//
// Both TLS 1.3 and TLS 1.2 are spoken; TLS 1.2 only with ECDHE and AEAD ciphers (the extended master
// secret whenever the client offers it). A client may choose TLS 1.2 for its cheaper resumption (a
// ticket's decryption and a few hashes, where a resumed TLS 1.3 handshake still does a key exchange
// and the full key schedule), as the till's client does. A TLS 1.2 session is resumed without a new key
// exchange, so the keys that encrypt the tickets are this process's own, never stored, and replaced
// every session lifetime: a ticket stays readable for at most two lifetimes.
class TlsContext final {
    Q_DISABLE_COPY_MOVE(TlsContext)

public:
    // Throws std::runtime_error when the configuration's certificate or key cannot be used.
    explicit TlsContext(const QSslConfiguration& configuration);
    ~TlsContext();

    ssl_ctx_st* handle() const { return m_context; }

    // Counted by the connections once their handshake is done (any thread).
    void countHandshake(bool resumed);
    quint64 fullHandshakes() const { return m_full.load(); }
    quint64 resumedHandshakes() const { return m_resumed.load(); }

    // How long a session (and the key of its ticket) serves before it is replaced.
    static constexpr qint64 kSessionLifetimeSeconds = 12 * 60 * 60;

private:
    struct TicketKey {
        std::array<unsigned char, 16> name{};
        std::array<unsigned char, 32> cipherKey{};
        std::array<unsigned char, 32> macKey{};
        qint64 createdSecs = 0;
    };
    static int onTicketKey(ssl_st* ssl, unsigned char* name, unsigned char* iv, evp_cipher_ctx_st* cipher,
                           evp_mac_ctx_st* mac, int encrypt);
    int ticketKey(unsigned char* name, unsigned char* iv, evp_cipher_ctx_st* cipher, evp_mac_ctx_st* mac,
                  bool encrypt);
    // Makes a new current key once the current one has served its lifetime (m_keysLock held).
    void rotateTicketKeys();

    ssl_ctx_st* m_context = nullptr;
    evp_cipher_st* m_ticketCipher = nullptr;
    std::mutex m_keysLock;
    TicketKey m_currentKey;
    TicketKey m_previousKey; // createdSecs 0: none

    std::atomic<quint64> m_full{0};
    std::atomic<quint64> m_resumed{0};
};

} // namespace backend
