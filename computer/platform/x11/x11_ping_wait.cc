// Knowing that a client has handled the key presses sent to it. A window that lists
// _NET_WM_PING in WM_PROTOCOLS answers a ping (sent to its top-level, answered to the
// root window) only once it has handled every event that came before the ping, so the
// answer proves that the presses before it were looked up in the map of their time.
// A window that does not answer is given CATCH_UP_BOUND from each press.
#include "computer/platform/x11/x11_ping_wait.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <map>

#include "computer/platform/stop_flag.h"

namespace computer::x11 {

using platform::stopRequested;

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

namespace {

// Pings, for each target, the window that answers pings for it (targets without one
// are left out), with answers selected on the root window.
std::map<Window, Ping> sendPings(Display* display, SpareKeys& spares,
                                 const std::vector<Window>& targets) {
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  std::map<Window, Ping> pings;  // by target window
  trapErrors(display);
  for (Window target : targets) {
    if (target == None || pings.count(target)) continue;
    Window window = pingWindow(display, target, ping);
    if (window != None) pings[target] = Ping{window, spares.nextPingToken(), spares.pressCount()};
  }
  if (!pings.empty()) {
    // Answers go to the root window; a client selecting SubstructureNotify there gets them.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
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
  }
  trappedError(display);
  return pings;
}

// Waits until `wanted` of the pings are answered or the deadline passes, confirming the
// presses each answer covers; the answered ones are taken out of `pings`.
void awaitAnswers(Connection& connection, SpareKeys& spares, std::map<Window, Ping>& pings,
                  size_t wanted, Clock::time_point deadline) {
  Display* display = connection.display();
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  size_t answered = 0;
  while (answered < wanted && !connection.lost() && !stopRequested()) {
    while (answered < wanted && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
      if (event.type != ClientMessage || event.xclient.message_type != protocols ||
          event.xclient.data.l[0] != static_cast<long>(ping))
        continue;
      for (auto it = pings.begin(); it != pings.end(); ++it)
        if (event.xclient.data.l[1] == it->second.token) {
          spares.confirmPresses(it->first, it->second.presses);
          pings.erase(it);
          ++answered;
          break;
        }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (answered >= wanted || left.count() <= 0) break;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
  if (!connection.lost()) XSelectInput(display, DefaultRootWindow(display), NoEventMask);
}

}  // namespace

bool catchUp(Connection& connection, SpareKeys& spares) {
  Display* display = connection.display();
  std::vector<OutstandingPress> presses = spares.outstandingPresses();
  if (presses.empty()) return false;
  Clock::time_point deadline = Clock::time_point::max();
  std::vector<Window> targets;
  for (const OutstandingPress& p : presses) {
    deadline = std::min(deadline, p.at + CATCH_UP_BOUND);
    targets.push_back(p.target);
  }
  std::map<Window, Ping> pings = sendPings(display, spares, targets);
  if (!pings.empty()) {
    awaitAnswers(connection, spares, pings, 1, std::min(deadline, Clock::now() + CATCH_UP_BOUND));
  } else {
    // Nobody to ask: wait until the oldest press counts as handled.
    while (Clock::now() < deadline && !stopRequested()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    }
  }
  return !stopRequested() && !connection.lost();
}

bool settleNewClients(Connection& connection, SpareKeys& spares) {
  Display* display = connection.display();
  std::vector<Window> targets;
  Clock::time_point deadline = Clock::now() + CATCH_UP_BOUND;
  for (const OutstandingPress& p : spares.outstandingPresses())
    if (p.target != None && !spares.clientKnown(p.target)) {
      targets.push_back(p.target);
      deadline = std::min(deadline, p.at + CATCH_UP_BOUND);
    }
  if (Clock::now() < spares.lastKeyPosted() + CATCH_UP_BOUND) {
    // Keys from an earlier request may have started the focused client's first lookup.
    Window focused = keyTarget(display);
    if (focused != None && focused != DefaultRootWindow(display) && !spares.clientKnown(focused))
      targets.push_back(focused);
  }
  if (targets.empty()) return !stopRequested() && !connection.lost();
  std::map<Window, Ping> pings = sendPings(display, spares, targets);
  if (!pings.empty()) awaitAnswers(connection, spares, pings, pings.size(), deadline);
  if (stopRequested() || connection.lost()) return false;
  // A client that cannot be asked, or let the wait run out, is not waited for again.
  for (Window target : targets)
    if (!spares.clientKnown(target)) spares.noteSilent(target);
  return true;
}

}  // namespace computer::x11
