#include "computer/platform/stop_flag.h"

#include <signal.h>

namespace computer::platform {

namespace {

// Written by a signal handler, read by the main thread.
volatile sig_atomic_t pending = 0;

}  // namespace

int pendingStopSignal() { return pending; }

bool stopRequested() { return pending != 0; }

void noteStopSignal(int signal) { pending = signal; }

}  // namespace computer::platform
