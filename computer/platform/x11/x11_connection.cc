#include "computer/platform/x11/x11_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace computer::x11 {

namespace {

// The error trap. Xlib takes one error handler for the whole process and calls it with
// no pointer of ours, so what it records lives here: the first error code of a request
// made since the trap was set (serial at least trapSerial). Main thread only, like
// every X call of the backend.
int firstError = Success;
unsigned long trapSerial = 0;

int recordError(Display*, XErrorEvent* event) {
  if (firstError == Success && event->serial >= trapSerial) firstError = event->error_code;
  return 0;
}

// A lost connection (the server ended or the socket broke) is not worth a message and
// must not end the process: Xlib marks the connection dead, every later call on it
// fails at once, and the next open() replaces it.
int ignoreIOError(Display*) { return 0; }

}  // namespace

void Connection::markLost(Display* display, void* connection) {
  auto* self = static_cast<Connection*>(connection);
  if (display == self->display_) self->lost_ = true;
}

// Whether the server is still at the other end: a socket at its end reads as empty.
bool Connection::stillConnected() const {
  if (lost_) return false;
  char byte;
  ssize_t n = ::recv(ConnectionNumber(display_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;
  return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void Connection::dropQueuedEvents() {
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

void Connection::close() {
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
  lost_ = false;
}

Display* Connection::open() {
  // Two rounds: a connection found dead on reuse is replaced at once.
  for (int round = 0; round < 2; ++round) {
    if (display_ && !stillConnected()) close();
    if (!display_) {
      const char* name = std::getenv("DISPLAY");
      if (!name || !*name) return nullptr;
      XSetErrorHandler(recordError);
      XSetIOErrorHandler(ignoreIOError);
      display_ = XOpenDisplay(name);
      ++generation_;
      if (!display_) return nullptr;
      XSetIOErrorExitHandler(display_, markLost, this);
    }
    dropQueuedEvents();
    if (!lost_) return display_;
    close();
  }
  return nullptr;
}

Display* Connection::posting() {
  if (!display_ || !stillConnected()) {
    lost_ = lost_ || display_ != nullptr;
    return nullptr;
  }
  return display_;
}

// Errors carry the serial of the request that caused them, so an error of an earlier
// request, read later, is told apart without a round trip first.
void trapErrors(Display* display) {
  trapSerial = NextRequest(display);
  firstError = Success;
}

// Replies and errors arrive in the order of the requests: once the last request sent
// has been answered (a request with a reply), every error of the group has been seen.
int trappedError(Display* display) {
  if (LastKnownRequestProcessed(display) + 1 < NextRequest(display)) XSync(display, False);
  return firstError;
}

}  // namespace computer::x11
