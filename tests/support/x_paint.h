// Test helper: paints a private X server's root window background, so that a capture
// shows a known picture. Header-only; test thread only; each call opens and closes its
// own connection. Include it after the test framework: Xlib's macros clash with it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/png_decode.h"

namespace testing_support {

// Sets the root window's background to a pixmap of the screen's size drawn by `draw`.
inline void paintRoot(const std::string& name,
                      const std::function<void(Display*, Pixmap, GC, unsigned, unsigned)>& draw) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) throw std::runtime_error("cannot connect to " + name);
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  unsigned width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  Pixmap pixmap = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  draw(display, pixmap, gc, width, height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  XSync(display, False);
  XCloseDisplay(display);
}

// Sets the root window's background to `picture` with its top left corner at (x, y), on
// a 24-bit screen; one row at a time, so that every request stays small.
inline void paintPicture(const std::string& name, const DecodedPNG& picture, int x, int y) {
  paintRoot(name, [&](Display* display, Pixmap pixmap, GC gc, unsigned, unsigned) {
    std::vector<uint32_t> row(picture.width);
    for (uint32_t py = 0; py < picture.height; ++py) {
      for (uint32_t px = 0; px < picture.width; ++px) {
        DecodedPNG::Pixel p = picture.at(px, py);
        row[px] = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
      }
      XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24,
                                   ZPixmap, 0, reinterpret_cast<char*>(row.data()),
                                   picture.width, 1, 32, 0);
      XPutImage(display, pixmap, gc, image, 0, 0, x, y + int(py), picture.width, 1);
      image->data = nullptr;
      XDestroyImage(image);
    }
  });
}

}  // namespace testing_support
