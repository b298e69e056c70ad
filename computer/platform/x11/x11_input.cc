// Synthetic pointer and keyboard input on X11 through the XTEST extension.
//
// Pointer events become XTest motion and button events at root coordinates; a wheel
// amount becomes one press and release of a wheel button per line. Key events go to
// x11_typing. Posting uses the connection of the request and never a new one: events
// meant for a server that went away are not sent to one that took its place.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "computer/platform/helper_error.h"
#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_backend.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/x11_typing.h"
#include "computer/platform/stop_flag.h"

namespace computer::x11 {

using platform::stopRequested;

using namespace platform;

namespace {

// At most this many wheel clicks are posted per wheel and event: a client handles
// every click separately, and a request for millions of lines would hold the server.
constexpr int64_t WHEEL_CLICK_CAP = 1000;

// ---------------------------------------------------------------- pointer

int rootCoordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::round(v), -32768.0, 32767.0));
}

unsigned int xButton(MouseButton button) {
  switch (button) {
    case MouseButton::Right: return 3;
    case MouseButton::Center: return 2;
    case MouseButton::Left: break;
  }
  return 1;
}

bool isPress(MouseEventType type) {
  return type == MouseEventType::LeftMouseDown || type == MouseEventType::RightMouseDown ||
         type == MouseEventType::OtherMouseDown;
}

bool isRelease(MouseEventType type) {
  return type == MouseEventType::LeftMouseUp || type == MouseEventType::RightMouseUp ||
         type == MouseEventType::OtherMouseUp;
}

void moveTo(Display* display, GlobalPoint at) {
  int x = rootCoordinate(at.x), y = rootCoordinate(at.y);
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned int mask;
  // Button events carry no position on X: place the pointer first unless it is there.
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                    &winY, &mask) &&
      root == DefaultRootWindow(display) && rootX == x && rootY == y)
    return;
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
}

// Buttons pressed and not released yet.
std::set<unsigned int>& heldButtons() {
  static std::set<unsigned int> buttons;
  return buttons;
}

void postMouse(Display* display, const MouseEvent& event) {
  if (isPress(event.type) || isRelease(event.type)) {
    moveTo(display, event.at);
    unsigned int button = xButton(event.button);
    XTestFakeButtonEvent(display, button, isPress(event.type), CurrentTime);
    if (isPress(event.type)) heldButtons().insert(button);
    else heldButtons().erase(button);
    return;
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), rootCoordinate(event.at.x),
                       rootCoordinate(event.at.y), CurrentTime);
}

void clickWheel(Display* display, unsigned int button, int64_t lines) {
  for (int64_t i = 0; i < std::min(lines, WHEEL_CLICK_CAP); ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

// Wheel 1 > 0 scrolls up (button 4), < 0 down (5); wheel 2 > 0 left (6), < 0 right (7).
void postScroll(Display* display, const ScrollEvent& event) {
  int64_t vertical = event.wheel1, horizontal = event.wheel2;
  clickWheel(display, vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
  clickWheel(display, horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

}  // namespace

bool canPostKeys() { return static_cast<bool>(x11::postingConnection()); }

void postEvent(const Event& event) {
  // Key and text events must reach the system or fail; pointer events may be skipped.
  const bool key = std::holds_alternative<KeyEvent>(event) ||
                   std::holds_alternative<TextEvent>(event);
  if (stopRequested()) {
    if (key) throw HelperError::bad("could not create a key event");
    return;
  }
  x11::Connection connection = x11::postingConnection();
  if (!connection) {
    if (key) throw HelperError::bad("could not create a key event");
    return;
  }
  Display* display = connection.get();
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return;
  x11::trapErrors(display);
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) postMouse(display, *mouse);
  else if (const auto* wheel = std::get_if<ScrollEvent>(&event)) postScroll(display, *wheel);
  else if (const auto* text = std::get_if<TextEvent>(&event)) x11::typeUnicode(display, text->text);
  else x11::postKeyCode(display, std::get<KeyEvent>(event));
  XFlush(display);
  x11::trappedError(display);  // errors are dropped: the event is skipped, never fatal
  if (key && (x11::connectionLost() || stopRequested()))
    throw HelperError::bad("could not create a key event");
}

void releaseHeldInput() {
  x11::Connection connection = x11::postingConnection();
  if (!connection) return;
  Display* display = connection.get();
  x11::releaseHeldKeys(display);
  for (unsigned int button : heldButtons())
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  heldButtons().clear();
  XSync(display, False);
}

}  // namespace computer::x11
