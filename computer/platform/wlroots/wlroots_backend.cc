#include "computer/platform/wlroots/wlroots_backend.h"

namespace computer::wayland {

void WlrootsBackend::close() {
  if (closed_) return;
  closed_ = true;
  releaseHeldInput();
}

}  // namespace computer::wayland
