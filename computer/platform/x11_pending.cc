// Seam operations whose X11 form has not been written yet: they answer as a machine
// without a display server would.
#include <unistd.h>

#include "computer/platform/platform.h"

namespace computer::platform {

std::optional<MouseEvent> makeMouseEvent(MouseEventType, GlobalPoint, MouseButton) {
  return std::nullopt;
}

std::optional<ScrollEvent> makeScrollEvent(int32_t, int32_t) { return std::nullopt; }

std::optional<KeyEvent> makeKeyEvent(uint16_t, bool) { return std::nullopt; }

void postEvent(const Event&) {}

void pauseMicroseconds(uint32_t micros) { ::usleep(micros); }

}  // namespace computer::platform
