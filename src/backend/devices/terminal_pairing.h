#pragma once

#include "../store/record.h"

#include <QString>
#include <optional>

namespace backend {

class RecordStore;

// Registers card terminals (sumup_readers records) from the pairing code a terminal shows in its
// pairing mode. The simulated provider's codes:
// - 6 to 10 letters or digits; letters count without case (stored in capitals), blanks around the code
//   are ignored. Anything else is malformed.
// - A code made of one repeated character ("000000", "AAAAAAAA") is not known to the provider.
// - Every other well-formed code pairs. The same code pairs the same terminal again and gives the same
//   reader id (the name is updated), so a repeated request never registers a second terminal.
// The reader id handed out is the record id of the sumup_readers record.
class TerminalPairing final {
public:
    static constexpr int kMinCodeLength = 6;
    static constexpr int kMaxCodeLength = 10;
    static constexpr int kMaxNameLength = 100;

    explicit TerminalPairing(RecordStore& store);

    // The code in its stored form, or none when it is malformed.
    static std::optional<QString> normalizeCode(const QString& code);
    static bool isKnownCode(const QString& normalizedCode);

    // Pairs the terminal showing the code under the till's name and returns its sumup_readers record.
    // Refuses a malformed or unknown code as invalid "reader_id", with a German message.
    Record pair(const QString& code, const QString& name, const QString& userId);

    // A paired terminal by reader id; none for anything else.
    std::optional<Record> find(const QString& readerId) const;

private:
    RecordStore& m_store;
};

} // namespace backend
