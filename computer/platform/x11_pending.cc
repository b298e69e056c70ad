// Seam operations whose X11 form has not been written yet: they answer as a machine
// without a display server would.
#include "computer/platform/platform.h"

namespace computer::platform {

std::optional<Image> captureDisplay(uint32_t) { return std::nullopt; }

}  // namespace computer::platform
