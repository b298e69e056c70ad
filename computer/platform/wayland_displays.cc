// The display services on Wayland: not read yet, so no display is listed.
#include "computer/platform/wayland_backend.h"

namespace computer::wayland {

std::optional<std::vector<RawDisplay>> activeDisplayList() {
  return std::vector<RawDisplay>{};
}

std::optional<std::string> screenName(uint32_t) { return std::nullopt; }

bool displayIsBuiltin(uint32_t) { return false; }

std::optional<Image> captureDisplay(uint32_t, const Rect&) { return std::nullopt; }

}  // namespace computer::wayland
