// SPDX-License-Identifier: MIT
// The first stretch of a wait, spent looking without sleeping: a thread that sleeps on a
// virtual machine can take milliseconds to run again, more than the waits for another
// core's work usually last. Header-only; one object per wait, on the waiting thread.
#pragma once

#include <sched.h>

#include <chrono>

namespace kestrovan {

class SpinWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SpinWindow(Clock::duration length) : length_(length), ends_(Clock::now() + length) {}

  // While the window lasts, gives the core to any other thread that wants it and says
  // true: look again. Once it is over, says false at once: wait in a way that sleeps.
  bool yieldWithin() {
    if (Clock::now() >= ends_) return false;
    sched_yield();
    return true;
  }

  // Opens the window again from now (something arrived: more may follow soon).
  void restart() { ends_ = Clock::now() + length_; }

 private:
  Clock::duration length_;
  Clock::time_point ends_;
};

}  // namespace kestrovan
