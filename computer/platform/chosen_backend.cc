// The program's side of the seam: every free function forwards to the backend picked
// once, on the first call, from the environment. Unit tests link the stand-in instead.
#include <unistd.h>

#include <cstdlib>

#include "computer/platform/backend.h"
#include "computer/platform/kde/kwin_probe.h"
#include "computer/platform/wayland_backend.h"
#include "computer/stop_signals.h"

namespace computer::platform {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

const Backend& pickBackend() {
  BackendFacts facts;
  facts.override = environment("KESTROVAN_BACKEND");
  facts.waylandDisplaySet = environment("WAYLAND_DISPLAY").has_value();
  facts.x11DisplaySet = environment("DISPLAY").has_value();
  // KWin before the others: its outputs would also pass for a plain Wayland compositor.
  if (!facts.override && facts.waylandDisplaySet && kde::waylandIsKwin()) return KDE_BACKEND;
  if (facts.override == "kde") return KDE_BACKEND;
  if (needsWaylandProbe(facts)) facts.waylandUsable = wayland::compositorUsable();
  return chooseBackend(facts) == BackendKind::Wayland ? WAYLAND_BACKEND : X11_BACKEND;
}

const Backend& chosen() {
  static const Backend& backend = pickBackend();
  return backend;
}

}  // namespace

std::optional<std::vector<RawDisplay>> activeDisplayList() {
  return chosen().activeDisplayList();
}

std::optional<std::string> screenName(uint32_t displayId) {
  return chosen().screenName(displayId);
}

bool displayIsBuiltin(uint32_t displayId) { return chosen().displayIsBuiltin(displayId); }

bool screenCaptureGranted() { return chosen().screenCaptureGranted(); }

void requestScreenCapture() { chosen().requestScreenCapture(); }

bool accessibilityTrusted(bool prompt) { return chosen().accessibilityTrusted(prompt); }

bool secureInputEnabled() { return chosen().secureInputEnabled(); }

std::optional<int32_t> frontmostProcessId() { return chosen().frontmostProcessId(); }

std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds) {
  return chosen().captureDisplay(displayId, bounds);
}

std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                         MouseButton button) {
  return chosen().makeMouseEvent(type, at, button);
}

std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) {
  return chosen().makeScrollEvent(wheel1, wheel2);
}

std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) {
  return chosen().makeKeyEvent(keyCode, down);
}

void postEvent(const Event& event) { chosen().postEvent(event); }

void releaseHeldInput() { chosen().releaseHeldInput(); }

void pauseMicroseconds(uint32_t micros) {
  // A stop signal cuts the pause short, and none is made once one is pending: the
  // request ends quickly and the loop releases what is held.
  if (!stopRequested()) ::usleep(micros);
}

}  // namespace computer::platform
