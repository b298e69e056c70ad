// Seam operations whose X11 form has not been written yet: they answer as a machine
// without a display server would.
#include <unistd.h>

#include "computer/platform/platform.h"

namespace computer::platform {

std::optional<std::vector<RawDisplay>> activeDisplayList() {
  return std::vector<RawDisplay>{};
}

std::optional<std::string> screenName(uint32_t) { return std::nullopt; }

bool displayIsBuiltin(uint32_t) { return false; }

bool screenCaptureGranted() { return false; }

void requestScreenCapture() {}

bool accessibilityTrusted(bool) { return false; }

bool secureInputEnabled() { return false; }

std::optional<int32_t> frontmostProcessId() { return std::nullopt; }

std::optional<MouseEvent> makeMouseEvent(MouseEventType, GlobalPoint, MouseButton) {
  return std::nullopt;
}

std::optional<ScrollEvent> makeScrollEvent(int32_t, int32_t) { return std::nullopt; }

std::optional<KeyEvent> makeKeyEvent(uint16_t, bool) { return std::nullopt; }

void postEvent(const Event&) {}

void pauseMicroseconds(uint32_t micros) { ::usleep(micros); }

}  // namespace computer::platform
