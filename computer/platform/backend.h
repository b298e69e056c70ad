// SPDX-License-Identifier: MIT
// The computer helper's one seam to the desktop: the values that cross it and the
// interface every backend (X11, wlroots, GNOME, KDE, the tests' stand-in) implements.
// Main thread only, but for an image's rows (see Image); whoever makes a backend owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "computer/image/image.h"

namespace computer::platform {

using computer::Image;
using computer::PixelFormat;
using computer::rowsIn;

// ---------------------------------------------------------------- displays

// A rectangle in the global display space, in points (origin top-left, y down).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The current mode of a display: pixel size and width in points.
struct DisplayMode {
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double pointWidth = 0;
};

// One active display as the system reports it, before the core derives its record.
struct RawDisplay {
  uint32_t id = 0;
  Rect bounds;
  std::optional<DisplayMode> mode;  // none when the current mode cannot be read
  bool main = false;                // the system's main (primary) display
};

// ---------------------------------------------------------------- input events

// A point in the global display space, in points.
struct GlobalPoint {
  double x = 0, y = 0;
  bool operator==(const GlobalPoint&) const = default;
};

// The same point as the display it was asked on and the pixel inside that display
// (which may lie outside it: the request's coordinates are not clipped). Backends that
// move the pointer per monitor use this; the others use the global point.
struct DisplayPoint {
  uint32_t display = 0;
  double x = 0, y = 0;
  bool operator==(const DisplayPoint&) const = default;
};

// Mouse event types and buttons carry the home platform's numeric values.
enum class MouseEventType : uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

enum class MouseButton : uint32_t { Left = 0, Right = 1, Center = 2 };

struct MouseEvent {
  MouseEventType type = MouseEventType::MouseMoved;
  GlobalPoint at;
  DisplayPoint pixel;
  MouseButton button = MouseButton::Left;
  int64_t clickState = 0;  // 0 when not set
  bool operator==(const MouseEvent&) const = default;
};

// A scroll-wheel event in lines. Wheel 1 is vertical (> 0 up), wheel 2 horizontal
// (> 0 left).
struct ScrollEvent {
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  bool operator==(const ScrollEvent&) const = default;
};

// A key going down or up, named by its code in the key table (keys.h), with the
// modifiers held around it.
struct KeyEvent {
  uint16_t keyCode = 0;
  bool down = true;
  uint64_t flags = 0;  // modifier flag mask, KEY_FLAG_* below
  bool operator==(const KeyEvent&) const = default;
};

// A run of text to arrive exactly as written, whatever keys the backend uses for it.
struct TextEvent {
  std::u16string text;
  bool operator==(const TextEvent&) const = default;
};

// Modifier flags of key events, with the home platform's bit values.
inline constexpr uint64_t KEY_FLAG_SHIFT = 0x20000;
inline constexpr uint64_t KEY_FLAG_CONTROL = 0x40000;
inline constexpr uint64_t KEY_FLAG_ALTERNATE = 0x80000;
inline constexpr uint64_t KEY_FLAG_COMMAND = 0x100000;
inline constexpr uint64_t KEY_FLAG_SECONDARY_FN = 0x800000;

using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent, TextEvent>;

// ---------------------------------------------------------------- the interface

// What the core asks of a desktop. A backend owns everything it opens (connections,
// sessions, held keys and buttons, kept buffers) as members and gives it back in close().
class Backend {
 public:
  virtual ~Backend() = default;

  // The candidate name the backend was chosen by ("x11", "wlroots", ...).
  virtual std::string_view name() const = 0;

  // Called once, before any other call. A desktop that cannot be reached is not an
  // error: the backend then reports no displays and grants nothing.
  virtual void open() = 0;

  // Releases every key and button that posted events pressed and did not release, puts
  // back what the backend changed for a posting (keyboard map, input method, clipboard),
  // ends its sessions and connections. Reached at the end of input and when a stop
  // signal ends the process; safe to call twice.
  virtual void close() = 0;

  // Called by the serving loop before each request. A backend that waits for its
  // desktop bounds the waits of one request together (see the backend's own notes).
  virtual void beginRequest() {}
  // Called by the serving loop after each request, answered or failed: a backend that
  // kept something of the user's changed across the events of one request (an input
  // method) puts it back here.
  virtual void endRequest() {}

  // Displays. nullopt when enumeration fails; an empty list when there are none.
  virtual std::optional<std::vector<RawDisplay>> activeDisplayList() = 0;
  // The desktop's own name for the display, when it has one.
  virtual std::optional<std::string> screenName(uint32_t displayId) = 0;
  // Whether the display is built into the machine (a laptop panel).
  virtual bool displayIsBuiltin(uint32_t displayId) = 0;

  // Permissions.
  virtual bool screenCaptureGranted() = 0;             // never prompts
  virtual void requestScreenCapture() = 0;             // may prompt; answer not reported
  virtual bool accessibilityTrusted(bool prompt) = 0;  // prompts only when prompt is true
  virtual bool secureInputEnabled() = 0;               // keys would reach a locked screen
  virtual std::optional<int32_t> frontmostProcessId() = 0;

  // The display's current contents at its pixel size; nullopt when no image can be had.
  // `bounds` is the display's rectangle from the list the caller just read. The rows
  // may still be arriving when it returns (Image::waitForRows).
  virtual std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds) = 0;

  // Event makers: nullopt when the system cannot make the event. By default an event is
  // the plain record, made without asking the desktop.
  virtual std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                                   DisplayPoint pixel, MouseButton button) {
    return MouseEvent{type, at, pixel, button, 0};
  }
  virtual std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) {
    return ScrollEvent{wheel1, wheel2};
  }
  virtual std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) {
    return KeyEvent{keyCode, down, 0};
  }
  virtual std::optional<TextEvent> makeTextEvent(std::u16string text) {
    return TextEvent{std::move(text)};
  }
  // The most user-perceived characters one TextEvent carries: typed text reaches the
  // backend in runs of this many, 6 ms apart. 0 hands over each text whole, for a
  // backend whose every piece costs a round trip through the desktop (a paste, an
  // input-method commit) while its length costs little.
  virtual size_t textRunCharacters() const { return 20; }

  // Posts the event into the system's input stream at once. A key or text event that
  // cannot reach the system raises HelperError "could not create a key event", and text
  // that no route brings to the focused client raises a HelperError saying so; a mouse
  // or scroll event is then skipped without a word. Once a stop signal is pending
  // nothing more is posted (close() cleans up).
  virtual void postEvent(const Event& event) = 0;

  // Blocks for the given number of microseconds; a stop signal ends the pause early.
  virtual void pause(uint32_t micros);
};

}  // namespace computer::platform
