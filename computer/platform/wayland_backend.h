// The Wayland backend's implementations of the seam functions (wlroots compositors),
// gathered into WAYLAND_BACKEND. Main thread only; they share the one connection.
#pragma once

#include "computer/platform/platform.h"

namespace computer::wayland {

using platform::Event;
using platform::GlobalPoint;
using platform::Image;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::PixelFormat;
using platform::Rect;
using platform::ScrollEvent;

// Whether $WAYLAND_DISPLAY names a compositor that offers what displays and capture
// need: shared memory, the output manager that gives logical positions, and screencopy.
bool compositorUsable();

std::optional<std::vector<RawDisplay>> activeDisplayList();
std::optional<std::string> screenName(uint32_t displayId);
bool displayIsBuiltin(uint32_t displayId);
bool screenCaptureGranted();
void requestScreenCapture();
bool accessibilityTrusted(bool prompt);
bool secureInputEnabled();
std::optional<int32_t> frontmostProcessId();
std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds);
std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                         MouseButton button);
std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2);
std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down);
void postEvent(const Event& event);

// Releases every key and button the virtual devices hold pressed, clears the modifier
// state and waits until the compositor has handled it. For the exit on a stop signal.
void releaseHeldInput();

}  // namespace computer::wayland
