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

// A lost connection (the server ended or the socket broke) is not worth a message and
// must not end the process: Xlib marks the connection dead, every later call on it
// fails at once, and the request answers as if there were no display server.
int ignoreIOError(Display*) { return 0; }
void keepRunning(Display*, void*) {}

}  // namespace

Connection openConnection() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  XSetErrorHandler(recordError);
  XSetIOErrorHandler(ignoreIOError);
  Connection connection(XOpenDisplay(name));
  if (connection) XSetIOErrorExitHandler(connection.get(), keepRunning, nullptr);
  return connection;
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
