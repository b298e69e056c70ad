// Posting on X11: pointer and wheel events here, key and text events through
// x11_typing. Posting uses the connection of the request and never a new one: events
// meant for a server that went away are not sent to one that took its place.
#include "computer/platform/x11/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "computer/platform/helper_error.h"
#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_backend.h"
#include "computer/platform/x11/x11_typing.h"
#include "computer/platform/stop_flag.h"

namespace computer::x11 {

using platform::stopRequested;

using namespace platform;

namespace {

// At most this many wheel clicks are posted per wheel and event: a client handles
// every click separately, and a request for millions of lines would hold the server.
constexpr int64_t WHEEL_CLICK_CAP = 1000;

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

void clickWheel(Display* display, unsigned int button, int64_t lines) {
  for (int64_t i = 0; i < std::min(lines, WHEEL_CLICK_CAP); ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

}  // namespace

void postMouse(Display* display, Pointer& pointer, const MouseEvent& event) {
  if (isPress(event.type) || isRelease(event.type)) {
    moveTo(display, event.at);
    unsigned int button = xButton(event.button);
    XTestFakeButtonEvent(display, button, isPress(event.type), CurrentTime);
    if (isPress(event.type)) pointer.held.insert(button);
    else pointer.held.erase(button);
    return;
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), rootCoordinate(event.at.x),
                       rootCoordinate(event.at.y), CurrentTime);
}

// Wheel 1 > 0 scrolls up (button 4), < 0 down (5); wheel 2 > 0 left (6), < 0 right (7).
void postScroll(Display* display, const ScrollEvent& event) {
  int64_t vertical = event.wheel1, horizontal = event.wheel2;
  clickWheel(display, vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
  clickWheel(display, horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

void releaseButtons(Display* display, Pointer& pointer) {
  for (unsigned int button : pointer.held)
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  pointer.held.clear();
}

void X11Backend::postEvent(const Event& event) {
  // Key and text events must reach the system or fail; pointer events may be skipped.
  const bool key = std::holds_alternative<KeyEvent>(event) ||
                   std::holds_alternative<TextEvent>(event);
  if (stopRequested()) {
    if (key) throw HelperError::bad("could not create a key event");
    return;
  }
  Display* display = connection_.posting();
  if (!display) {
    if (key) throw HelperError::bad("could not create a key event");
    return;
  }
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return;
  x11::trapErrors(display);
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) postMouse(display, pointer_, *mouse);
  else if (const auto* wheel = std::get_if<ScrollEvent>(&event)) postScroll(display, *wheel);
  else if (const auto* text = std::get_if<TextEvent>(&event))
    typeUnicode(connection_, typist_, spares_, text->text);
  else postKeyCode(connection_, typist_, spares_, std::get<KeyEvent>(event));
  XFlush(display);
  x11::trappedError(display);  // errors are dropped: the event is skipped, never fatal
  if (key && (connection_.lost() || stopRequested()))
    throw HelperError::bad("could not create a key event");
}

}  // namespace computer::x11
