#include "computer/platform/x11_connection.h"

#include <cstdlib>

namespace computer::x11 {

namespace {

// The first error code seen while a trap is set; Xlib's handlers are process-wide.
int firstError = Success;

int recordError(Display*, XErrorEvent* event) {
  if (firstError == Success) firstError = event->error_code;
  return 0;
}

// A lost connection must not end the helper: the handlers return, Xlib marks the
// connection dead, and the request goes on with whatever it had read.
int ignoreIOError(Display*) { return 0; }

void keepRunning(Display*, void*) {}

}  // namespace

Connection openConnection() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  XSetErrorHandler(recordError);
  XSetIOErrorHandler(ignoreIOError);
  Display* display = XOpenDisplay(name);
  if (display) XSetIOErrorExitHandler(display, keepRunning, nullptr);
  return Connection(display);
}

void trapErrors(Display* display) {
  XSync(display, False);
  firstError = Success;
}

int trappedError(Display* display) {
  XSync(display, False);
  return firstError;
}

}  // namespace computer::x11
