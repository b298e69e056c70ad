#include "computer/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "computer/platform/platform.h"

namespace computer {

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the main thread: the pending signal, 0 for none.
volatile sig_atomic_t pendingSignal = 0;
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
  pendingSignal = signal;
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

bool stopRequested() { return pendingSignal != 0; }

void waitingForRequest(bool waiting) {
  idle = waiting ? 1 : 0;
  if (waiting && pendingSignal) finishStop();  // arrived just before the wait began
}

void finishStop() {
  int signal = pendingSignal ? pendingSignal : SIGTERM;
  platform::releaseHeldInput();
  std::fflush(stdout);
  dieOf(signal);
}

}  // namespace computer
