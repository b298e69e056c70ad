// The X11 backend's connection to the display named by $DISPLAY, and the trapping of
// X errors so that none ends the process. Main thread only; the backend owns the one
// connection, and a handle from openConnection() is a use of it, not an owner.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace computer::x11 {

// Dropping a handle ends one use of the connection; the connection stays open.
struct EndUse {
  void operator()(Display*) const {}
};
using Connection = std::unique_ptr<Display, EndUse>;

// The backend's connection, opened on first use and kept for the life of the process:
// a client that connected and left for every question would make a server without
// other clients reset between questions, losing monitors and key bindings made in the
// meantime and refusing the next connection while it resets. A connection whose server
// went away is replaced on the next call. Events that reached the connection since the
// last use are dropped (a keyboard mapping change refreshes Xlib's copy of the map).
// Null when $DISPLAY is unset or the server cannot be reached. X protocol errors are
// recorded, never fatal; a lost server is not fatal either.
Connection openConnection();

// The connection as it is, for posting within a request: never opened or replaced, so
// events meant for one server never reach another that took its place. Null when
// there is no connection or its server went away.
Connection postingConnection();

// Whether the server of the backend's connection went away (after a call failed).
bool connectionLost();

// Counts the connections opened so far: a resource tied to one connection (an attached
// shared-memory segment) is stale once this has moved on.
unsigned long connectionGeneration();

// Whether reading the root window's pixels has worked on the current connection with
// no failed read since. The server settles a client's access to the screen when it
// connects, so one read that worked speaks for the connection's life; a later failure
// (or a new connection) takes that back.
void noteScreenRead(bool worked);
bool screenReadProven();

// Error trapping around a group of requests: trapErrors() starts recording the errors of
// the requests made from now on, trappedError() returns the first of them (Success when
// none), waiting for the server only when the group's last request is still unanswered.
void trapErrors(Display* display);
int trappedError(Display* display);

}  // namespace computer::x11
