// SPDX-License-Identifier: MIT
#include "computer/platform/wlroots/wlroots_backend.h"

namespace computer::wayland {

void WlrootsBackend::close() {
  // What the devices hold is released while the connection still stands; then every
  // proxy goes, and the connection last. A later request would connect afresh.
  input_.releaseHeld();
  connection_.close();
}

}  // namespace computer::wayland
