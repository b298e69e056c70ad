// SPDX-License-Identifier: MIT
// Test peer: a plain Xlib client of a test's X server, for tests that need another
// client to hold a window, the focus or a grab. Test thread only; the connection and
// what it made go away when the handle is dropped.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {

struct CloseX {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XClient = std::unique_ptr<Display, CloseX>;

// Connects to the named display; throws when it cannot.
inline XClient connectX(const std::string& name) {
  XClient client(XOpenDisplay(name.c_str()));
  if (!client) throw std::runtime_error("cannot connect to " + name);
  return client;
}

// A small mapped top-level window of the client, known to the server on return.
inline Window mappedWindow(Display* display) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 100, 80, 0,
                                      0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

}  // namespace testing_support
