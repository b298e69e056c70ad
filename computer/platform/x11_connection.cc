#include "computer/platform/x11_connection.h"

#include <cstdlib>

namespace computer::x11 {

namespace {

// The first error code seen while a trap is set; Xlib's handlers are process-wide.
int trappedError = Success;

int recordError(Display*, XErrorEvent* event) {
  if (trappedError == Success) trappedError = event->error_code;
  return 0;
}

}  // namespace

Connection openConnection() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  XSetErrorHandler(recordError);
  return Connection(XOpenDisplay(name));
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  trappedError = Success;
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  trappedError = Success;
}

int ErrorTrap::sync() {
  XSync(display_, False);
  return trappedError;
}

}  // namespace computer::x11
