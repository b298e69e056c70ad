#include "computer/platform/x11/x11_backend.h"

namespace computer::x11 {

void X11Backend::close() {
  if (closed_) return;
  closed_ = true;
  releaseHeldInput();
}

std::optional<KeyEvent> X11Backend::makeKeyEvent(uint16_t keyCode, bool down) {
  if (!canPostKeys()) return std::nullopt;  // the server went away
  return KeyEvent{keyCode, down, 0};
}

std::optional<TextEvent> X11Backend::makeTextEvent(std::u16string text) {
  if (!canPostKeys()) return std::nullopt;
  return TextEvent{std::move(text)};
}

}  // namespace computer::x11
