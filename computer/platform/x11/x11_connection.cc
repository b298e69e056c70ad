#include "computer/platform/x11/x11_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace computer::x11 {

namespace {

// The first error code of a request made since the trap was set (serial at least
// trapSerial); Xlib's handlers are process-wide.
int firstError = Success;
unsigned long trapSerial = 0;

// The backend's connection, and whether its server has gone away.
Display* shared = nullptr;
bool lost = false;
unsigned long generation = 0;

// The generation of the connection on which the screen was last read, 0 for none.
unsigned long screenReadOn = 0;

int recordError(Display*, XErrorEvent* event) {
  if (firstError == Success && event->serial >= trapSerial) firstError = event->error_code;
  return 0;
}

// A lost connection (the server ended or the socket broke) is not worth a message and
// must not end the process: Xlib marks the connection dead, every later call on it
// fails at once, and the next openConnection() replaces it.
int ignoreIOError(Display*) { return 0; }
void markLost(Display* display, void*) {
  if (display == shared) lost = true;
}

// Whether the server is still at the other end: a socket at its end reads as empty.
bool stillConnected(Display* display) {
  if (lost) return false;
  char byte;
  ssize_t n = ::recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;
  return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void dropQueuedEvents(Display* display) {
  while (!lost && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  }
}

void closeShared() {
  if (shared) XCloseDisplay(shared);
  shared = nullptr;
  lost = false;
}

}  // namespace

Connection openConnection() {
  // Two rounds: a connection found dead on reuse is replaced at once.
  for (int round = 0; round < 2; ++round) {
    if (shared && !stillConnected(shared)) closeShared();
    if (!shared) {
      const char* name = std::getenv("DISPLAY");
      if (!name || !*name) return nullptr;
      XSetErrorHandler(recordError);
      XSetIOErrorHandler(ignoreIOError);
      shared = XOpenDisplay(name);
      ++generation;
      if (!shared) return nullptr;
      XSetIOErrorExitHandler(shared, markLost, nullptr);
    }
    dropQueuedEvents(shared);
    if (!lost) return Connection(shared);
    closeShared();
  }
  return nullptr;
}

Connection postingConnection() {
  if (!shared || !stillConnected(shared)) {
    lost = lost || shared != nullptr;
    return nullptr;
  }
  return Connection(shared);
}

bool connectionLost() { return shared && lost; }

unsigned long connectionGeneration() { return generation; }

void noteScreenRead(bool worked) { screenReadOn = worked ? generation : 0; }

bool screenReadProven() { return shared && !lost && screenReadOn == generation; }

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
