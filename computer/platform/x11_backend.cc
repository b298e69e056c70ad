#include "computer/platform/x11_backend.h"

#include "computer/platform/backend.h"

namespace computer::platform {

const Backend X11_BACKEND = {
    "x11",
    x11::activeDisplayList,
    x11::screenName,
    x11::displayIsBuiltin,
    x11::screenCaptureGranted,
    x11::requestScreenCapture,
    x11::accessibilityTrusted,
    x11::secureInputEnabled,
    x11::frontmostProcessId,
    x11::captureDisplay,
    x11::makeMouseEvent,
    x11::makeScrollEvent,
    x11::makeKeyEvent,
    x11::postEvent,
    x11::releaseHeldInput,
};

}  // namespace computer::platform
