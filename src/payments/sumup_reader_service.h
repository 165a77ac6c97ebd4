#pragma once

#include <QString>
#include <optional>

namespace platform {
class PreferencesStore;
}

// The card terminal paired with this till, kept in the machine's preferences: its reader id, and the
// mark that the user said this till has none. The service itself holds nothing but the store, so it
// is cheap to copy; copies work on the same values.
class SumupReaderService final {
public:
    static constexpr const char* kReaderIdKey = "sumup_reader_id";
    static constexpr const char* kPairingDeclinedKey = "sumup_pairing_declined";

    // preferences must outlive the service and its copies.
    explicit SumupReaderService(platform::PreferencesStore& preferences);

    // The paired terminal's reader id; none when no terminal is paired. A stored empty text counts as
    // none, since no checkout can be started with it.
    std::optional<QString> getReaderId() const;
    bool hasPairedReader() const;
    // True when no terminal is paired and the user has not declined pairing on this till.
    bool shouldPromptForPairing() const;
    // Stores the paired terminal's id and removes the decline mark.
    void setReaderId(const QString& readerId);
    // Remembers that this till has no terminal, so pairing is not offered again.
    void declinePairing();

private:
    platform::PreferencesStore* m_preferences;
};
