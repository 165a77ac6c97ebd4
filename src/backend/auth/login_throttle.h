#pragma once

#include <QHash>
#include <QString>

namespace backend {

// Slows down repeated failed logins for one key (an identity or an address): after freeAttempts
// failures each further attempt must wait 1, 2, 4, ... seconds (at most maxDelay) after the last
// failure. A success, or 15 minutes without failures, clears the key.
//
// The server brakes one account at one address gently: a cashier who mistypes at the start of a shift
// waits seconds, never minutes, yet a guesser there gets at most one try per kAccountMaxDelayMs. One
// address across all accounts is braked hard (up to kAddressMaxDelayMs), so that trying many accounts
// from one place gains nothing.
class LoginThrottle final {
public:
    LoginThrottle(int freeAttempts, qint64 maxDelayMs);

    static constexpr int kAccountFreeAttempts = 5;
    static constexpr qint64 kAccountMaxDelayMs = 15 * 1000;
    static constexpr int kAddressFreeAttempts = 20;
    static constexpr qint64 kAddressMaxDelayMs = 5 * 60 * 1000;
    static LoginThrottle forAccountAtAddress() { return {kAccountFreeAttempts, kAccountMaxDelayMs}; }
    static LoginThrottle forAddress() { return {kAddressFreeAttempts, kAddressMaxDelayMs}; }

    // Milliseconds the caller still has to wait; 0 when an attempt may be made now.
    qint64 waitMs(const QString& key, qint64 nowMs) const;
    void recordFailure(const QString& key, qint64 nowMs);
    void recordSuccess(const QString& key);

    static constexpr qint64 kForgetAfterMs = 15 * 60 * 1000;

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    void prune(qint64 nowMs);

    int m_freeAttempts;
    qint64 m_maxDelayMs;
    QHash<QString, Entry> m_entries;
};

} // namespace backend
