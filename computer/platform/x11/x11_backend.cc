#include "computer/platform/x11/x11_backend.h"

namespace computer::x11 {

// What the postings hold is released on the connection they were made on, if it still
// reaches its server; the spare keycodes stay bound (a later run reuses them).
void X11Backend::close() {
  if (Display* display = connection_.posting()) {
    releaseHeldKeys(display, typist_);
    releaseButtons(display, pointer_);
    XSync(display, False);
  }
  typist_ = Typist{};
  pointer_ = Pointer{};
  dropKeptSegment(connection_, segment_);
  connection_.close();
}

std::optional<KeyEvent> X11Backend::makeKeyEvent(uint16_t keyCode, bool down) {
  if (!connection_.posting()) return std::nullopt;  // the server went away
  return KeyEvent{keyCode, down, 0};
}

std::optional<TextEvent> X11Backend::makeTextEvent(std::u16string text) {
  if (!connection_.posting()) return std::nullopt;
  return TextEvent{std::move(text)};
}

}  // namespace computer::x11
