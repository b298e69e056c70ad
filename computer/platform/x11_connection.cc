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

}  // namespace

Connection openConnection() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  XSetErrorHandler(recordError);
  return Connection(XOpenDisplay(name));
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
