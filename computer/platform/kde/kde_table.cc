// The KDE backend as the program's table of seam functions: one backend object for the
// process, opened on first use.
#include "computer/platform/backend.h"
#include "computer/platform/kde/kde_backend.h"

namespace computer::platform {

namespace {

kde::KdeBackend& kdeBackend() {
  static kde::KdeBackend backend;
  backend.open();
  return backend;
}

}  // namespace

const Backend KDE_BACKEND = {
    "kde",
    [] { return kdeBackend().activeDisplayList(); },
    [](uint32_t id) { return kdeBackend().screenName(id); },
    [](uint32_t id) { return kdeBackend().displayIsBuiltin(id); },
    [] { return kdeBackend().screenCaptureGranted(); },
    [] { kdeBackend().requestScreenCapture(); },
    [](bool prompt) { return kdeBackend().accessibilityTrusted(prompt); },
    [] { return kdeBackend().secureInputEnabled(); },
    [] { return kdeBackend().frontmostProcessId(); },
    [](uint32_t id, const Rect& bounds) { return kdeBackend().captureDisplay(id, bounds); },
    [](MouseEventType type, GlobalPoint at, MouseButton button) {
      return kdeBackend().makeMouseEvent(type, at, button);
    },
    [](int32_t wheel1, int32_t wheel2) { return kdeBackend().makeScrollEvent(wheel1, wheel2); },
    [](uint16_t keyCode, bool down) { return kdeBackend().makeKeyEvent(keyCode, down); },
    [](const Event& event) { kdeBackend().postEvent(event); },
    [] { kdeBackend().close(); },
};

}  // namespace computer::platform
