// SPDX-License-Identifier: MIT
// Test peer: holds the helper's IBus engine active, as a helper in the middle of typing
// does, until its standard input ends or it is killed. Single-threaded.
//
//   ibus_engine_holder      (IBUS_ADDRESS names the daemon)
//
// Prints "active" once the engine is the global one, or "failed" and exits 1.
#include <unistd.h>

#include <cstdio>

#include "computer/platform/gnome/gnome_ibus_engine.h"

int main() {
  auto engine = computer::gnome::IbusTextEngine::connect();
  if (!engine || !engine->activate()) {
    std::puts("failed");
    return 1;
  }
  std::puts("active");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
