#pragma once

#include "payments/sumup_reader_service.h"

#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

class QWidget;

namespace terminal_check {

inline constexpr std::chrono::milliseconds kPairingCheckDelay{500};

// The home shell's check for a paired card terminal, started once when the shell is created and not
// awaited:
// - after `delay`, and only if the shell still exists: a paired terminal calls markPaired;
// - otherwise, unless pairing was declined on this till, SumupPairingDialog is shown over the shell
//   (a click outside it does not close it). Declining stores the decline mark; a pairing stores the
//   reader id and, if the shell still exists, calls markPaired.
// A dialog closed without a result because its screen went away (logout, window closed) stores
// nothing: the user never answered. Completes when all that is done; never throws.
QCoro::Task<void> checkForPairing(QWidget* shell, SumupReaderService readerService,
                                  std::function<void()> markPaired, std::chrono::milliseconds delay);

// The same after the usual half second.
inline QCoro::Task<void> checkForPairing(QWidget* shell, SumupReaderService readerService,
                                         std::function<void()> markPaired) {
    return checkForPairing(shell, readerService, std::move(markPaired), kPairingCheckDelay);
}

// Shows the pairing dialog over shell and stores its answer as above (the second half of the check).
QCoro::Task<void> showPairingDialog(QWidget* shell, SumupReaderService readerService,
                                    std::function<void()> markPaired);

} // namespace terminal_check
