#include "computer/platform/standin.h"

namespace computer::standin {

System& system() {
  static System state;
  return state;
}

void reset() { system() = System{}; }

platform::Image solidImage(int64_t width, int64_t height, uint8_t r, uint8_t g, uint8_t b,
                           platform::PixelFormat format) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(
      static_cast<size_t>(width * height * 4));
  for (size_t i = 0; i < buffer->size(); i += 4) {
    bool bgrx = format == platform::PixelFormat::Bgrx;
    (*buffer)[i + 0] = bgrx ? b : r;
    (*buffer)[i + 1] = g;
    (*buffer)[i + 2] = bgrx ? r : b;
    (*buffer)[i + 3] = 0;
  }
  platform::Image image;
  image.width = width;
  image.height = height;
  image.stride = static_cast<size_t>(width * 4);
  image.format = format;
  image.pixels = buffer->data();
  image.owner = buffer;
  return image;
}

}  // namespace computer::standin

namespace computer::platform {

using standin::system;

std::optional<std::vector<RawDisplay>> activeDisplayList() {
  ++system().displayQueries;
  return system().displays;
}

std::optional<std::string> screenName(uint32_t displayId) {
  auto it = system().screenNames.find(displayId);
  if (it == system().screenNames.end()) return std::nullopt;
  return it->second;
}

bool displayIsBuiltin(uint32_t displayId) { return system().builtin.count(displayId) > 0; }

bool screenCaptureGranted() { return system().screenGranted; }

void requestScreenCapture() { ++system().screenRequests; }

bool accessibilityTrusted(bool prompt) {
  system().trustPrompts.push_back(prompt);
  return system().trusted;
}

bool secureInputEnabled() { return system().secureInput; }

std::optional<int32_t> frontmostProcessId() { return system().frontmostPid; }

std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds) {
  ++system().captures;
  system().capturedBounds = bounds;
  auto it = system().images.find(displayId);
  if (it == system().images.end()) return std::nullopt;
  return it->second;
}

namespace {

bool spendEvent() {
  int& budget = system().eventBudget;
  if (budget == 0) return false;
  if (budget > 0) --budget;
  return true;
}

}  // namespace

std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                         MouseButton button) {
  if (!spendEvent()) return std::nullopt;
  return MouseEvent{type, at, button, 0};
}

std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) {
  if (!spendEvent()) return std::nullopt;
  return ScrollEvent{wheel1, wheel2};
}

std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) {
  if (!spendEvent()) return std::nullopt;
  return KeyEvent{keyCode, down, 0, {}};
}

void postEvent(const Event& event) { system().posted.emplace_back(event); }

void releaseHeldInput() {
  ++system().heldReleases;
  if (system().onRelease) system().onRelease();
}

void pauseMicroseconds(uint32_t micros) { system().posted.emplace_back(standin::Pause{micros}); }

}  // namespace computer::platform
