// Waiting for X clients to show, by answering a ping, that they have handled the key
// presses sent to them, before spare keycodes are rebound. Main thread only; the waits
// borrow the backend's connection and its SpareKeys, where the answers are recorded.
#pragma once

#include <X11/Xlib.h>

#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/x11_keymap.h"

namespace computer::x11 {

// The window that receives key events now (the focus, or under the pointer).
Window keyTarget(Display* display);

// Waits until some spare slot that a press used may be rebound: the clients that got
// the presses answer a ping, or the presses are CATCH_UP_BOUND old. Returns false at
// once when no press is outstanding (or a stop signal or a lost server cut it short).
bool catchUp(Connection& connection, SpareKeys& spares);

// Before a keymap change: waits, as catchUp does, for the clients not known yet that
// answer pings and may not have handled a key yet: those with spare presses
// outstanding, and the focused one when any key was posted within CATCH_UP_BOUND. An
// Xlib client fetches its keymap on its first lookup and only then asks to be told of
// changes, so a change made in between never reaches it and it would look the keys
// bound by that change up as nothing; once it has answered, every later change
// reaches it before the keys pressed after it. Returns false when a stop signal or a
// lost server cut it short.
bool settleNewClients(Connection& connection, SpareKeys& spares);

}  // namespace computer::x11
