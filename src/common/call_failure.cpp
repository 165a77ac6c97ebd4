/*
 * Ends the busy state, then toasts the prefix plus the error text, unless the screen is gone.
 */
#include "common/call_failure.h"

#include "common/toasts.h"

void CallFailure::report(const std::exception& error) const {
    if (!screen)
        return;
    if (endBusy)
        endBusy();
    SnackBarHelpers::showError(screen, prefix + errorText(error));
}
