// Stop signals (SIGTERM, SIGINT, SIGHUP): the host ends the helper with them, and the
// helper must not leave a key or button held in the system when it goes. Main thread;
// the handler only sets a flag, except while the loop waits for a request line.
#pragma once

#include "computer/platform/backend.h"

namespace computer {

// Installs the handlers (without restarting interrupted calls, so a pause or a wait
// returns early when a stop signal arrives).
void installStopSignals();

// Whether a stop signal arrived and the process has not ended yet. Safe anywhere.
bool stopRequested();

// Marks the stretch in which the loop waits for the next request line and holds
// nothing: a stop signal then ends the process at once, from the handler.
void waitingForRequest(platform::Backend& backend, bool waiting);

// Closes the backend (every key and button the helper holds is released), restores the
// default action of the pending signal and raises it again, so the process ends with
// the usual status.
[[noreturn]] void finishStop(platform::Backend& backend);

}  // namespace computer
