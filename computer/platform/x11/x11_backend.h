// The X11 backend: the display named by $DISPLAY through Xlib, RandR, MIT-SHM, XTest and
// X-Resource. Main thread only, but for a capture's rows; the backend owns its connection,
// the keys and buttons it holds and the keyboard state it set aside.
#pragma once

#include "computer/platform/backend.h"

namespace computer::x11 {

using platform::DisplayPoint;
using platform::Event;
using platform::GlobalPoint;
using platform::Image;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::Rect;
using platform::ScrollEvent;
using platform::TextEvent;

// The backend's operations, one file of this folder each.
std::optional<std::vector<RawDisplay>> activeDisplayList();
std::optional<std::string> screenName(uint32_t displayId);
bool displayIsBuiltin(uint32_t displayId);
bool screenCaptureGranted();
bool accessibilityTrusted(bool prompt);
bool secureInputEnabled();
std::optional<int32_t> frontmostProcessId();
std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds);
bool canPostKeys();
void postEvent(const Event& event);
void releaseHeldInput();

class X11Backend final : public platform::Backend {
 public:
  std::string_view name() const override { return "x11"; }
  void open() override {}  // the connection is made on first use and kept
  void close() override;

  std::optional<std::vector<RawDisplay>> activeDisplayList() override {
    return x11::activeDisplayList();
  }
  std::optional<std::string> screenName(uint32_t id) override { return x11::screenName(id); }
  bool displayIsBuiltin(uint32_t id) override { return x11::displayIsBuiltin(id); }

  bool screenCaptureGranted() override { return x11::screenCaptureGranted(); }
  void requestScreenCapture() override {}  // X11 has nothing to ask
  bool accessibilityTrusted(bool prompt) override { return x11::accessibilityTrusted(prompt); }
  bool secureInputEnabled() override { return x11::secureInputEnabled(); }
  std::optional<int32_t> frontmostProcessId() override { return x11::frontmostProcessId(); }

  std::optional<Image> captureDisplay(uint32_t id, const Rect& bounds) override {
    return x11::captureDisplay(id, bounds);
  }

  std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                           DisplayPoint pixel, MouseButton button) override {
    return MouseEvent{type, at, pixel, button, 0};
  }
  std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) override {
    return ScrollEvent{wheel1, wheel2};
  }
  std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) override;
  std::optional<TextEvent> makeTextEvent(std::u16string text) override;
  void postEvent(const Event& event) override { x11::postEvent(event); }

 private:
  bool closed_ = false;
};

}  // namespace computer::x11
