// Synthetic input on Wayland is not built yet: every event maker answers that it cannot
// make the event, so the core skips it, and nothing is posted.
#include "computer/platform/wayland_backend.h"

namespace computer::wayland {

std::optional<MouseEvent> makeMouseEvent(MouseEventType, GlobalPoint, MouseButton) {
  return std::nullopt;
}

std::optional<ScrollEvent> makeScrollEvent(int32_t, int32_t) { return std::nullopt; }

std::optional<KeyEvent> makeKeyEvent(uint16_t, bool) { return std::nullopt; }

void postEvent(const Event&) {}

// Nothing is ever pressed, so nothing is held.
void releaseHeldInput() {}

}  // namespace computer::wayland
