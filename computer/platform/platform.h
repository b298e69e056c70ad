// The computer helper's one seam to the operating system: displays, permission
// probes, screen images and synthetic input. Main thread only, but for waiting on an
// image's rows, which any thread may do; the program forwards these to the X11 or
// Wayland backend picked at start (backend.h), unit tests link the stand-in.
// Values returned are owned by the caller; nothing is kept between calls unless a backend
// says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace computer::platform {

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

// Active displays in system order. nullopt when enumeration fails; an empty list when
// the system reports none (no display server counts as none).
std::optional<std::vector<RawDisplay>> activeDisplayList();

// The windowing system's own name for the display, when one of its screens carries it.
std::optional<std::string> screenName(uint32_t displayId);

// Whether the display is built into the machine (a laptop panel).
bool displayIsBuiltin(uint32_t displayId);

// ---------------------------------------------------------------- permissions

bool screenCaptureGranted();                 // never prompts
void requestScreenCapture();                 // may prompt; the answer is not reported
bool accessibilityTrusted(bool prompt);      // prompts only when prompt is true
bool secureInputEnabled();                   // another client owns keyboard input
std::optional<int32_t> frontmostProcessId();  // none when there is no frontmost app

// ---------------------------------------------------------------- display images

// Byte order of one 32-bit pixel in memory.
enum class PixelFormat {
  Bgrx,  // blue, green, red, ignored (X11 TrueColor little-endian)
  Rgbx,  // red, green, blue, ignored
};

// An image of a display's contents. `pixels` stays valid while `owner` lives; the
// caller releases the image by dropping it.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  size_t stride = 0;  // bytes per row
  PixelFormat format = PixelFormat::Bgrx;
  const uint8_t* pixels = nullptr;
  std::shared_ptr<const void> owner;
  // Set while the rows are still arriving, top row first: blocks until rows [0, count)
  // are in, and answers false once reading the image has failed (the rows then hold
  // nothing to rely on). Any thread may wait, several at once; empty when all are in.
  std::function<bool(int64_t count)> waitForRows;
};

// Waits for rows [0, count) of `image`; false when they could not be read.
inline bool rowsIn(const Image& image, int64_t count) {
  return !image.waitForRows || image.waitForRows(count);
}

// The display's current contents at its pixel size; nullopt when no image can be had.
// `bounds` is the display's rectangle from the list the caller just read, so that a
// capture needs no second look at the display list. The rows may still be arriving
// when it returns (see Image::waitForRows), so that the work on the first ones can
// start while the last ones are read.
std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds);

// ---------------------------------------------------------------- input events

// A point in the global display space, in points.
struct GlobalPoint {
  double x = 0, y = 0;
  bool operator==(const GlobalPoint&) const = default;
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
  MouseButton button = MouseButton::Left;
  int64_t clickState = 0;  // 0 when not set
  bool operator==(const MouseEvent&) const = default;
};

// A scroll-wheel event in lines. Wheel 1 is vertical, wheel 2 horizontal.
struct ScrollEvent {
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  bool operator==(const ScrollEvent&) const = default;
};

// A keyboard event. A non-empty `unicode` replaces the character of `keyCode`.
struct KeyEvent {
  uint16_t keyCode = 0;  // virtual key code of the US ANSI keyboard
  bool down = true;
  uint64_t flags = 0;    // modifier flag mask, KEY_FLAG_* below
  std::u16string unicode;
  bool operator==(const KeyEvent&) const = default;
};

// Modifier flags of key events, with the home platform's bit values.
inline constexpr uint64_t KEY_FLAG_SHIFT = 0x20000;
inline constexpr uint64_t KEY_FLAG_CONTROL = 0x40000;
inline constexpr uint64_t KEY_FLAG_ALTERNATE = 0x80000;
inline constexpr uint64_t KEY_FLAG_COMMAND = 0x100000;
inline constexpr uint64_t KEY_FLAG_SECONDARY_FN = 0x800000;

using Event = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

// Event makers: nullopt when the system cannot make the event.
std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at, MouseButton button);
std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2);
std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down);

// Posts the event into the system's input stream at once. A key event that cannot reach
// the system because the connection to it was lost raises HelperError "could not
// create a key event"; a mouse or scroll event is then skipped without a word. Once a
// stop signal is pending nothing more is posted (releaseHeldInput cleans up).
void postEvent(const Event& event);

// Releases every key and button that posted events pressed and did not release, and
// puts back any keyboard state the backend changed for a posting. Called when the
// process is being stopped; does nothing when nothing is held.
void releaseHeldInput();

// Blocks the calling thread for the given number of microseconds; a stop signal ends
// the pause early.
void pauseMicroseconds(uint32_t micros);

}  // namespace computer::platform
