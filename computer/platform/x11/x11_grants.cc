// The permission probes on X11: screen reading, XTEST, the screen saver and the pid of
// the client that owns the active window. Every call uses the backend's connection.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_backend.h"
#include "computer/platform/x11/x11_connection.h"

namespace computer::x11 {

using namespace platform;

namespace {

struct FreeXData {
  void operator()(unsigned char* data) const { XFree(data); }
};

// The first 32-bit item of a window property of the given type, when it has one.
std::optional<unsigned long> cardinalProperty(Display* display, Window window,
                                              const char* name, Atom type) {
  Atom property = XInternAtom(display, name, True);
  if (property == None) return std::nullopt;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* raw = nullptr;
  x11::trapErrors(display);
  int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                                  &format, &count, &remaining, &raw);
  std::unique_ptr<unsigned char, FreeXData> data(raw);
  if (x11::trappedError(display) != Success || status != Success || !data) return std::nullopt;
  if (actualType != type || format != 32 || count < 1) return std::nullopt;
  // Xlib hands 32-bit items back as longs.
  return *reinterpret_cast<const unsigned long*>(data.get());
}

// The window the user works in: the window manager's active window, else the focus.
Window frontmostWindow(Display* display) {
  Window root = DefaultRootWindow(display);
  if (auto active = cardinalProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
      active && *active != None)
    return static_cast<Window>(*active);
  Window focus = None;
  int revert = 0;
  x11::trapErrors(display);
  XGetInputFocus(display, &focus, &revert);
  if (x11::trappedError(display) != Success) return None;
  if (focus == None || focus == PointerRoot || focus == root) return None;
  return focus;
}

bool hasClientIds(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XResQueryExtension(display, &eventBase, &errorBase)) return false;
  if (!XResQueryVersion(display, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 2);
}

// The pid of the local process whose connection created the window, from the server.
std::optional<int32_t> ownerPid(Display* display, Window window) {
  if (!hasClientIds(display)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  x11::trapErrors(display);
  Status status = XResQueryClientIds(display, 1, &spec, &count, &ids);
  bool failed = x11::trappedError(display) != Success || status != Success;
  std::optional<int32_t> pid;
  for (long i = 0; !failed && ids && i < count; ++i) {
    if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
    pid_t value = XResGetClientPid(&ids[i]);
    if (value > 0 && value <= INT32_MAX) pid = static_cast<int32_t>(value);
    break;
  }
  if (ids) XResClientIdsDestroy(count, ids);
  return pid;
}

// Whether the window's WM_CLIENT_MACHINE names another host than this one.
bool fromAnotherHost(Display* display, Window window) {
  XTextProperty machine{};
  x11::trapErrors(display);
  Status status = XGetWMClientMachine(display, window, &machine);
  bool trapped = x11::trappedError(display) != Success;
  if (!status || trapped || !machine.value) {
    if (machine.value) XFree(machine.value);
    return false;
  }
  std::string remote(reinterpret_cast<const char*>(machine.value), machine.nitems);
  XFree(machine.value);
  char local[HOST_NAME_MAX + 1] = {};
  if (::gethostname(local, sizeof local - 1) != 0) return false;
  return remote != local;
}

// The pid that the client itself wrote on the window or on one of its ancestors below
// the root; a pid written by a client on another host is no pid here.
std::optional<int32_t> declaredPid(Display* display, Window window) {
  Window root = DefaultRootWindow(display);
  for (int depth = 0; window != None && window != root && depth < 64; ++depth) {
    if (auto pid = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL)) {
      if (*pid == 0 || *pid > INT32_MAX || fromAnotherHost(display, window))
        return std::nullopt;
      return static_cast<int32_t>(*pid);
    }
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    x11::trapErrors(display);
    Status status = XQueryTree(display, window, &rootReturn, &parent, &children, &count);
    bool failed = x11::trappedError(display) != Success || !status;
    if (children) XFree(children);
    if (failed) return std::nullopt;
    window = parent;
  }
  return std::nullopt;
}

}  // namespace

// Reading one pixel of the root window shows whether this client may read the screen;
// after a read that worked on this connection, captures included, it need not ask again.
bool screenCaptureGranted(Connection& connection) {
  Display* display = connection.open();
  if (!display) return false;
  if (connection.screenReadProven()) return true;
  x11::trapErrors(display);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
  bool failed = x11::trappedError(display) != Success;
  if (image) XDestroyImage(image);
  connection.noteScreenRead(image && !failed);
  return image && !failed;
}

// Input is trusted when the server offers XTEST. X has no trust prompt, so there is
// no prompt flag to heed.
bool accessibilityTrusted(Connection& connection) {
  Display* display = connection.open();
  if (!display) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

// Keys would go to a locked screen or its password prompt while the screen saver is on:
// lockers run as the saver (or start with it). Asking the server has no effect on any
// other client; a keyboard grab alone (a menu, a drag) is not secure input.
bool secureInputEnabled(Connection& connection) {
  Display* display = connection.open();
  if (!display) return false;
  int eventBase = 0, errorBase = 0;
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return false;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  x11::trapErrors(display);
  Status status = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
  bool on = x11::trappedError(display) == Success && status && info->state == ScreenSaverOn;
  XFree(info);
  return on;
}

std::optional<int32_t> frontmostProcessId(Connection& connection) {
  Display* display = connection.open();
  if (!display) return std::nullopt;
  Window window = frontmostWindow(display);
  if (window == None) return std::nullopt;
  if (std::optional<int32_t> pid = ownerPid(display, window)) return pid;
  return declaredPid(display, window);
}

}  // namespace computer::x11
