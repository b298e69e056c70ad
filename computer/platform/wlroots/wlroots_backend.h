// The wlroots backend: a Wayland compositor offering screencopy and the virtual pointer
// and keyboard protocols (sway and its kin). Main thread only; the backend owns its
// connection to the compositor and the virtual devices with what they hold pressed.
#pragma once

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_outputs.h"

namespace computer::wayland {

using platform::DisplayPoint;
using platform::Event;
using platform::GlobalPoint;
using platform::Image;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::PixelFormat;
using platform::RawDisplay;
using platform::Rect;
using platform::ScrollEvent;
using platform::TextEvent;

// Whether $WAYLAND_DISPLAY names a compositor that offers what displays and capture
// need: shared memory, the output manager that gives logical positions, and screencopy.
bool compositorUsable();

// The backend's operations, one file of this folder each.
bool screenCaptureGranted();
bool accessibilityTrusted(bool prompt);
std::optional<int32_t> frontmostProcessId();
std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds);
void postEvent(const Event& event);

// Releases every key and button the virtual devices hold pressed, clears the modifier
// state and waits until the compositor has handled it.
void releaseHeldInput();

class WlrootsBackend final : public platform::Backend {
 public:
  std::string_view name() const override { return "wlroots"; }
  void open() override {}  // the connection is made on first use and kept
  void close() override;
  // Each request waits for the compositor at most ANSWER_TIMEOUT in all.
  void beginRequest() override { wayland::beginRequest(); }

  std::optional<std::vector<RawDisplay>> activeDisplayList() override {
    return wayland::activeDisplayList();
  }
  std::optional<std::string> screenName(uint32_t id) override { return wayland::screenName(id); }
  bool displayIsBuiltin(uint32_t id) override { return wayland::displayIsBuiltin(id); }

  bool screenCaptureGranted() override { return wayland::screenCaptureGranted(); }
  void requestScreenCapture() override {}  // nothing to ask: the compositor offers or not
  bool accessibilityTrusted(bool prompt) override {
    return wayland::accessibilityTrusted(prompt);
  }
  // No protocol tells whether keys would reach a locked screen.
  bool secureInputEnabled() override { return false; }
  std::optional<int32_t> frontmostProcessId() override { return wayland::frontmostProcessId(); }

  std::optional<Image> captureDisplay(uint32_t id, const Rect& bounds) override {
    return wayland::captureDisplay(id, bounds);
  }

  std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                           DisplayPoint pixel, MouseButton button) override {
    return MouseEvent{type, at, pixel, button, 0};
  }
  std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) override {
    return ScrollEvent{wheel1, wheel2};
  }
  std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) override {
    return KeyEvent{keyCode, down, 0};
  }
  std::optional<platform::TextEvent> makeTextEvent(std::u16string text) override {
    return TextEvent{std::move(text)};
  }
  void postEvent(const Event& event) override { wayland::postEvent(event); }

 private:
  bool closed_ = false;
};

}  // namespace computer::wayland
