// SPDX-License-Identifier: MIT
// Test client: a window over the whole screen that takes the keyboard focus and prints
// one line per input event it receives, flushed at once. Single-threaded; runs until
// killed. Like real clients it honours MappingNotify and looks each key up in the
// keymap only when it handles the event; like toolkit windows it lists _NET_WM_PING
// and answers pings in turn with its other events.
//
// Options: --no-ping  the window does not list or answer pings
//          --grab     the client holds a keyboard grab on its window (as a menu does)
//          --lazy-keymap MS
//                     the client keeps its own XKB keymap, fetched when its first key
//                     arrives, and asks to be told of keymap changes only MS
//                     milliseconds later (Xlib's own loader makes the same two requests
//                     on a client's first lookup, with no pause between them)
//
// Lines: "ready"
//        "focus <in|out> <mode> <detail>"                          (FocusIn, FocusOut)
//        "key <keysym hex> <state hex> <UTF-8 text as hex, or ->"   (KeyPress)
//        "press <button> <root x> <root y> <state hex>"           (ButtonPress)
//        "release <button> <root x> <root y> <state hex>"
//        "motion <root x> <root y> <state hex>"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/utf8.h"

namespace {

std::string hex(const char* bytes, int n) {
  if (n <= 0) return "-";
  std::string out;
  char buf[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  return out;
}

// The UTF-8 text of a Latin-1 or Unicode keysym; empty for any other.
std::string utf8Of(KeySym sym) {
  unsigned long cp = 0;
  if (sym >= 0x20 && sym <= 0xFF && sym != 0x7F) cp = sym;
  else if ((sym & 0xFF000000UL) == 0x01000000UL) cp = sym & 0xFFFFFF;
  if (cp == 0 || cp > 0x10FFFF) return "";
  return testing_support::utf8(static_cast<char32_t>(cp));
}

}  // namespace

int main(int argc, char** argv) {
  bool ping = true, grab = false;
  int lazyMs = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-ping") == 0) ping = false;
    if (std::strcmp(argv[i], "--grab") == 0) grab = true;
    if (std::strcmp(argv[i], "--lazy-keymap") == 0 && i + 1 < argc) lazyMs = std::atoi(argv[++i]);
  }
  const bool lazy = lazyMs >= 0;
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "input_logger: no display\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                      DisplayWidth(display, screen),
                                      DisplayHeight(display, screen), 0, 0, 0);
  XSelectInput(display, window,
               KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask | FocusChangeMask);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);
  if (ping) XSetWMProtocols(display, window, &pingAtom, 1);
  int xkbEvent = -1;
  if (lazy) {
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor)) {
      std::fprintf(stderr, "input_logger: no XKB\n");
      return 1;
    }
  }
  XkbDescPtr lazyMap = nullptr;
  XIM im = lazy ? nullptr : XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                          XNClientWindow, window, XNFocusWindow, window, nullptr)
              : nullptr;
  XMapRaised(display, window);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case MapNotify:
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        if (grab)
          XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(display, False);
        // The focus events of taking the focus are part of starting, not logged.
        while (XPending(display) > 0) {
          XEvent early;
          XNextEvent(display, &early);
          if (early.type == MappingNotify) XRefreshKeyboardMapping(&early.xmapping);
        }
        std::printf("ready\n");
        break;
      case FocusIn:
      case FocusOut:
        std::printf("focus %s %d %d\n", event.type == FocusIn ? "in" : "out",
                    event.xfocus.mode, event.xfocus.detail);
        break;
      case ClientMessage:
        if (ping && event.xclient.message_type == protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == pingAtom) {
          Window root = DefaultRootWindow(display);
          event.xclient.window = root;
          XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask,
                     &event);
          XFlush(display);
        }
        break;
      case MappingNotify:
        if (!lazy) XRefreshKeyboardMapping(&event.xmapping);
        break;
      case KeyPress: {
        char text[64];
        KeySym sym = NoSymbol;
        int n;
        if (lazy) {
          if (!lazyMap) {
            lazyMap = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
            XFlush(display);
            usleep(static_cast<useconds_t>(lazyMs) * 1000);
            XkbSelectEventDetails(display, XkbUseCoreKbd, XkbMapNotify, XkbAllClientInfoMask,
                                  XkbAllClientInfoMask);
            XFlush(display);
          }
          unsigned int consumed = 0;
          if (lazyMap)
            XkbTranslateKeyCode(lazyMap, static_cast<KeyCode>(event.xkey.keycode),
                                event.xkey.state, &consumed, &sym);
          std::string utf8 = utf8Of(sym);
          n = static_cast<int>(utf8.copy(text, sizeof text));
        } else if (ic) {
          Status status;
          n = Xutf8LookupString(ic, &event.xkey, text, sizeof text, &sym, &status);
          if (status != XLookupChars && status != XLookupBoth) n = 0;
        } else {
          n = XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        }
        std::printf("key %lx %x %s\n", sym, event.xkey.state, hex(text, n).c_str());
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d %x\n", event.type == ButtonPress ? "press" : "release",
                    event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root,
                    event.xbutton.state);
        break;
      case MotionNotify:
        std::printf("motion %d %d %x\n", event.xmotion.x_root, event.xmotion.y_root,
                    event.xmotion.state);
        break;
      default:
        if (lazy && lazyMap && event.type == xkbEvent &&
            reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbMapNotify)
          XkbGetUpdatedMap(display, XkbAllClientInfoMask, lazyMap);
        break;
    }
    std::fflush(stdout);
  }
}
