// Knowing that a client has handled the key presses sent to it. A window that lists
// _NET_WM_PING in WM_PROTOCOLS answers a ping (sent to its top-level, answered to the
// root window) only once it has handled every event that came before the ping, so the
// answer proves that the presses before it were looked up in the map of their time.
// A window that does not answer is given CATCH_UP_BOUND from each press.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <map>

#include "computer/platform/x11_connection.h"
#include "computer/platform/x11_keymap.h"
#include "computer/stop_signals.h"

namespace computer::x11 {

namespace {

bool listsPing(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    found = std::find(protocols, protocols + count, ping) != protocols + count;
    XFree(protocols);
  }
  return found;
}

// The window itself or its nearest ancestor below the root that answers pings.
Window pingWindow(Display* display, Window window, Atom ping) {
  Window root = DefaultRootWindow(display);
  for (int depth = 0; window != None && window != root && depth < 32; ++depth) {
    if (listsPing(display, window, ping)) return window;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return None;
    if (children) XFree(children);
    window = parent;
  }
  return None;
}

struct Ping {
  Window window = None;
  long token = 0;
  uint64_t presses = 0;  // presses sent before the ping
};

}  // namespace

Window keyTarget(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != PointerRoot) return focus;
  // Keys go to the window under the pointer: take its top-level.
  Window root, child = None;
  int rx, ry, wx, wy;
  unsigned int mask;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return child;
}

bool catchUp(Display* display) {
  std::vector<OutstandingPress> presses = outstandingPresses();
  if (presses.empty()) return false;
  Clock::time_point deadline = Clock::time_point::max();
  for (const OutstandingPress& p : presses) deadline = std::min(deadline, p.at + CATCH_UP_BOUND);

  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  Window root = DefaultRootWindow(display);
  static long nextToken = 1;
  std::map<Window, Ping> pings;  // by target window
  trapErrors(display);
  for (const OutstandingPress& p : presses) {
    if (p.target == None || pings.count(p.target)) continue;
    Window window = pingWindow(display, p.target, ping);
    if (window != None) pings[p.target] = Ping{window, nextToken++, pressCount()};
  }
  if (!pings.empty()) {
    // Answers go to the root window; a client selecting SubstructureNotify there gets them.
    XSelectInput(display, root, SubstructureNotifyMask);
    for (auto& [target, p] : pings) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = p.window;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = p.token;
      event.xclient.data.l[2] = static_cast<long>(p.window);
      XSendEvent(display, p.window, False, NoEventMask, &event);
    }
    deadline = std::min(deadline, Clock::now() + CATCH_UP_BOUND);
  }
  trappedError(display);

  bool answered = false;
  while (!pings.empty() && !answered && !connectionLost() && !stopRequested()) {
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          event.xclient.data.l[0] != static_cast<long>(ping))
        continue;
      for (auto& [target, p] : pings)
        if (event.xclient.data.l[1] == p.token) {
          confirmPresses(target, p.presses);
          answered = true;
        }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (answered || left.count() <= 0) break;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
  if (!pings.empty() && !connectionLost()) XSelectInput(display, root, NoEventMask);
  if (pings.empty()) {
    // Nobody to ask: wait until the oldest press counts as handled.
    while (Clock::now() < deadline && !stopRequested()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    }
  }
  return !stopRequested() && !connectionLost();
}

}  // namespace computer::x11
