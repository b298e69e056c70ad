// Seam operations whose X11 form has not been written yet: they answer as a machine
// without a display server would.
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

std::optional<Image> captureDisplay(uint32_t) { return std::nullopt; }

}  // namespace computer::platform
