#include "tests/support/computer_standin.h"

namespace computer::standin {

using namespace platform;

void StandinBackend::close() {
  ++closes;
  if (system.onClose) system.onClose();
}

std::optional<std::vector<RawDisplay>> StandinBackend::activeDisplayList() {
  ++system.displayQueries;
  return system.displays;
}

std::optional<std::string> StandinBackend::screenName(uint32_t displayId) {
  auto it = system.screenNames.find(displayId);
  if (it == system.screenNames.end()) return std::nullopt;
  return it->second;
}

bool StandinBackend::displayIsBuiltin(uint32_t displayId) {
  return system.builtin.count(displayId) > 0;
}

bool StandinBackend::accessibilityTrusted(bool prompt) {
  system.trustPrompts.push_back(prompt);
  return system.trusted;
}

std::optional<Image> StandinBackend::captureDisplay(uint32_t displayId, const Rect& bounds) {
  ++system.captures;
  system.capturedBounds = bounds;
  auto it = system.images.find(displayId);
  if (it == system.images.end()) return std::nullopt;
  return it->second;
}

bool StandinBackend::spendEvent() {
  int& budget = system.eventBudget;
  if (budget == 0) return false;
  if (budget > 0) --budget;
  return true;
}

std::optional<MouseEvent> StandinBackend::makeMouseEvent(MouseEventType type, GlobalPoint at,
                                                         DisplayPoint pixel, MouseButton button) {
  if (!spendEvent()) return std::nullopt;
  return MouseEvent{type, at, pixel, button, 0};
}

std::optional<ScrollEvent> StandinBackend::makeScrollEvent(int32_t wheel1, int32_t wheel2) {
  if (!spendEvent()) return std::nullopt;
  return ScrollEvent{wheel1, wheel2};
}

std::optional<KeyEvent> StandinBackend::makeKeyEvent(uint16_t keyCode, bool down) {
  if (!spendEvent()) return std::nullopt;
  return KeyEvent{keyCode, down, 0};
}

std::optional<TextEvent> StandinBackend::makeTextEvent(std::u16string text) {
  if (!spendEvent()) return std::nullopt;
  return TextEvent{std::move(text)};
}

void StandinBackend::postEvent(const Event& event) {
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    MouseEvent global = *mouse;
    system.pixels.push_back(global.pixel);
    global.pixel = {};
    system.posted.emplace_back(Event(global));
    return;
  }
  system.posted.emplace_back(event);
}

Image solidImage(int64_t width, int64_t height, uint8_t r, uint8_t g, uint8_t b,
                 PixelFormat format) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width * height * 4));
  for (size_t i = 0; i < buffer->size(); i += 4) {
    bool bgrx = format == PixelFormat::Bgrx;
    (*buffer)[i + 0] = bgrx ? b : r;
    (*buffer)[i + 1] = g;
    (*buffer)[i + 2] = bgrx ? r : b;
    (*buffer)[i + 3] = 0;
  }
  Image image;
  image.width = width;
  image.height = height;
  image.stride = static_cast<size_t>(width * 4);
  image.format = format;
  image.pixels = buffer->data();
  image.owner = buffer;
  return image;
}

}  // namespace computer::standin
