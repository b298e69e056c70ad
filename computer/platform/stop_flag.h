// Whether a stop signal (SIGTERM, SIGINT, SIGHUP) is pending: the serving loop's handlers
// set it, backends read it to post nothing more. Any thread, signal handlers included.
#pragma once

namespace computer::platform {

// The pending stop signal, 0 for none.
int pendingStopSignal();
bool stopRequested();

// Records a stop signal; async-signal-safe.
void noteStopSignal(int signal);

}  // namespace computer::platform
