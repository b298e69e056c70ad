// SPDX-License-Identifier: MIT
// Paints a busy, desktop-like picture as the root window's background of $DISPLAY:
// a gradient wallpaper, flat panels, windows full of text, a chart and a photo-like
// patch. Deterministic for a given screen size. One thread; exits when painted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t rgb(int r, int g, int b) {
  auto c = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

struct Canvas {
  int width, height;
  std::vector<uint32_t> pixels;
  void fill(int x, int y, int w, int h, uint32_t color) {
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width, x + w); ++i)
        pixels[size_t(j) * width + i] = color;
  }
};

// Words of the text lines: program-like text of varying length.
const char* WORDS[] = {"static", "const", "return", "display", "capture", "width",
                       "height", "if", "else", "for", "while", "buffer", "image",
                       "encode", "(x, y)", "{", "}", "=", "+=", "0x3f", "request",
                       "response", "std::vector<uint8_t>", "// note:", "pixels", "42"};

std::string textLine(unsigned seed) {
  std::string line;
  unsigned n = 3 + seed % 9;
  for (unsigned k = 0; k < n; ++k) {
    seed = seed * 1103515245u + 12345u;
    line += WORDS[(seed >> 16) % (sizeof(WORDS) / sizeof(*WORDS))];
    line += ' ';
  }
  return line;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "busy_picture: cannot open display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  int depth = DefaultDepth(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  if (depth < 24) {
    std::fprintf(stderr, "busy_picture: needs a 24-bit screen\n");
    return 1;
  }

  // Pixels computed here: the wallpaper gradient, panels, a photo-like patch.
  Canvas canvas{width, height, std::vector<uint32_t>(size_t(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      canvas.pixels[size_t(y) * width + x] =
          rgb(40 + 120 * x / width, 60 + 100 * y / height, 140 + 80 * (x + y) / (width + height));
  canvas.fill(0, 0, width, 28, rgb(34, 36, 40));                 // top bar
  canvas.fill(0, height - 44, width, 44, rgb(46, 48, 54));       // dock
  for (int i = 0; i < 12; ++i)                                   // dock icons
    canvas.fill(width / 2 - 6 * 52 + i * 52, height - 40, 36, 36,
                rgb(60 + 15 * i, 200 - 12 * i, 90 + 13 * i));

  // Windows: title bar gradient, light body.
  struct Win { int x, y, w, h; uint32_t body; };
  std::vector<Win> windows = {
      {width / 20, height / 12, width * 9 / 20, height * 7 / 10, rgb(250, 250, 250)},
      {width / 2, height / 10, width * 9 / 20, height * 4 / 10, rgb(30, 32, 38)},
      {width * 11 / 20, height * 9 / 16, width * 2 / 5, height * 3 / 10, rgb(240, 244, 248)},
  };
  for (const Win& w : windows) {
    canvas.fill(w.x + 6, w.y + 6, w.w, w.h, rgb(20, 20, 24));  // shadow
    for (int j = 0; j < 30; ++j)
      canvas.fill(w.x, w.y + j, w.w, 1, rgb(210 - 2 * j, 212 - 2 * j, 220 - 2 * j));
    canvas.fill(w.x, w.y + 30, w.w, w.h - 30, w.body);
  }
  // A photo-like patch inside the third window.
  const Win& photo = windows[2];
  int px = photo.x + photo.w / 2, py = photo.y + 40, pw = photo.w / 2 - 10, ph = photo.h - 50;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      double v = std::sin(x * 0.031) + std::sin(y * 0.047) + std::sin((x + y) * 0.019) +
                 std::sin(std::hypot(x - pw / 2.0, y - ph / 3.0) * 0.06);
      unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 28;
      canvas.pixels[size_t(py + y) * width + px + x] =
          rgb(int(128 + 50 * v) + int(noise), int(100 + 40 * v), int(90 - 30 * v) + int(noise));
    }

  XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0,
                               reinterpret_cast<char*>(canvas.pixels.data()), width, height,
                               32, width * 4);
  Pixmap pixmap = XCreatePixmap(display, root, width, height, depth);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // the canvas owns the pixels
  XDestroyImage(image);

  // Text and lines, drawn by the server.
  XFontStruct* font = XLoadQueryFont(display, "fixed");
  if (font) XSetFont(display, gc, font->fid);
  int lineHeight = font ? font->ascent + font->descent + 2 : 15;
  const uint32_t inks[2][4] = {{rgb(30, 30, 30), rgb(160, 20, 90), rgb(20, 100, 170), rgb(40, 130, 40)},
                               {rgb(220, 220, 220), rgb(250, 180, 80), rgb(120, 200, 250), rgb(160, 230, 140)}};
  unsigned seed = 7;
  for (size_t k = 0; k < windows.size(); ++k) {
    const Win& w = windows[k];
    XSetForeground(display, gc, rgb(40, 40, 40));
    std::string title = "window " + std::to_string(k + 1) + " - notes.txt";
    XDrawString(display, pixmap, gc, w.x + 12, w.y + 20, title.c_str(), int(title.size()));
    int textRight = (k == 2) ? w.w / 2 - 20 : w.w - 20;
    for (int y = w.y + 30 + lineHeight; y < w.y + w.h - 6; y += lineHeight) {
      std::string line = textLine(seed++);
      int indent = 10 + 16 * int(seed % 4);
      int chars = font ? std::min<int>(int(line.size()), (textRight - indent) / std::max<int>(1, font->max_bounds.width)) : int(line.size());
      XSetForeground(display, gc, inks[k == 1][seed % 4]);
      XDrawString(display, pixmap, gc, w.x + indent, y, line.c_str(), std::max(0, chars));
    }
  }
  XSetForeground(display, gc, rgb(230, 230, 230));
  const char* clock = "Wed 14:05   Activities   Files   Terminal   Editor";
  XDrawString(display, pixmap, gc, 12, 19, clock, int(std::strlen(clock)));
  // A line chart in the second window.
  const Win& chart = windows[1];
  for (int series = 0; series < 3; ++series) {
    XSetForeground(display, gc, inks[1][series + 1]);
    int prevX = 0, prevY = 0;
    for (int i = 0; i <= 60; ++i) {
      int x = chart.x + chart.w / 2 + i * (chart.w / 2 - 20) / 60;
      int y = chart.y + chart.h / 2 +
              int((chart.h / 4) * std::sin(i * 0.2 + series) * std::cos(i * 0.05 * series));
      if (i) XDrawLine(display, pixmap, gc, prevX, prevY, x, y);
      prevX = x, prevY = y;
    }
  }

  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreePixmap(display, pixmap);
  if (font) XFreeFont(display, font);
  XFreeGC(display, gc);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
