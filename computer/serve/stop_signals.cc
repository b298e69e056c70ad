#include "computer/serve/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "computer/platform/stop_flag.h"

namespace computer {

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the main thread, read by the handler: the loop is waiting for a request.
volatile sig_atomic_t idle = 0;

[[noreturn]] void dieOf(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action of a stop signal ends us
}

void onStopSignal(int signal) {
  if (idle) dieOf(signal);  // nothing is held between requests
  platform::noteStopSignal(signal);
}

}  // namespace

void installStopSignals() {
  for (int signal : STOP_SIGNALS) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int other : STOP_SIGNALS) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;  // no SA_RESTART: pauses and waits end early
    sigaction(signal, &action, nullptr);
  }
}

bool stopRequested() { return platform::stopRequested(); }

void waitingForRequest(platform::Backend& backend, bool waiting) {
  idle = waiting ? 1 : 0;
  // A signal that arrived just before the wait began.
  if (waiting && platform::stopRequested()) finishStop(backend);
}

void finishStop(platform::Backend& backend) {
  int signal = platform::pendingStopSignal() ? platform::pendingStopSignal() : SIGTERM;
  backend.close();
  std::fflush(stdout);
  dieOf(signal);
}

}  // namespace computer
