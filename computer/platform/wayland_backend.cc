#include "computer/platform/wayland_backend.h"

#include "computer/platform/backend.h"

namespace computer::platform {

const Backend WAYLAND_BACKEND = {
    "wayland",
    wayland::activeDisplayList,
    wayland::screenName,
    wayland::displayIsBuiltin,
    wayland::screenCaptureGranted,
    wayland::requestScreenCapture,
    wayland::accessibilityTrusted,
    wayland::secureInputEnabled,
    wayland::frontmostProcessId,
    wayland::captureDisplay,
    wayland::makeMouseEvent,
    wayland::makeScrollEvent,
    wayland::makeKeyEvent,
    wayland::postEvent,
    wayland::releaseHeldInput,
};

}  // namespace computer::platform
