// The X11 backend's connection to the display named by $DISPLAY, and the trapping of
// X errors so that none ends the process. Main thread only; the backend owns its one
// Connection, which owns the Display while open; callers borrow the Display per call.
#pragma once

#include <X11/Xlib.h>

namespace computer::x11 {

// The backend's connection, opened on first use and kept until close(): a client that
// connected and left for every question would make a server without other clients
// reset between questions, losing monitors and key bindings made in the meantime and
// refusing the next connection while it resets. X protocol errors are recorded, never
// fatal; a lost server is not fatal either.
class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The display, opened when there is none; one whose server went away is replaced.
  // Events that reached the connection since the last use are dropped (a keyboard
  // mapping change refreshes Xlib's copy of the map). Null when $DISPLAY is unset or
  // the server cannot be reached.
  Display* open();

  // The display as it is, for posting within a request: never opened or replaced, so
  // events meant for one server never reach another that took its place. Null when
  // there is no connection or its server went away.
  Display* posting();

  // The display last opened, for the calls of one use that began with open() or
  // posting(); null when closed.
  Display* display() const { return display_; }

  // Whether the server of the open connection went away (after a call failed).
  bool lost() const { return display_ && lost_; }

  // Counts the connections opened so far: a resource tied to one connection (an attached
  // shared-memory segment, the spare keycodes bound) is stale once this has moved on.
  unsigned long generation() const { return generation_; }

  // Whether reading the root window's pixels has worked on the current connection with
  // no failed read since. The server settles a client's access to the screen when it
  // connects, so one read that worked speaks for the connection's life; a later failure
  // (or a new connection) takes that back.
  void noteScreenRead(bool worked) { screenReadOn_ = worked ? generation_ : 0; }
  bool screenReadProven() const { return display_ && !lost_ && screenReadOn_ == generation_; }

  // Closes the display; the next open() makes a new connection. Safe to call twice.
  void close();

 private:
  static void markLost(Display* display, void* connection);
  bool stillConnected() const;
  void dropQueuedEvents();

  Display* display_ = nullptr;
  bool lost_ = false;
  unsigned long generation_ = 0;
  unsigned long screenReadOn_ = 0;  // the generation the screen was last read on, 0: none
};

// Error trapping around a group of requests: trapErrors() starts recording the errors of
// the requests made from now on, trappedError() returns the first of them (Success when
// none), waiting for the server only when the group's last request is still unanswered.
void trapErrors(Display* display);
int trappedError(Display* display);

}  // namespace computer::x11
