// Key events on X11: typed Unicode text and key codes with modifier flags, pressed
// through XTEST with the keyboard's lock state and group set aside for the presses.
// Main thread only; the backend owns its Typist and borrows it, with its connection and
// SpareKeys, to each call.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/x11_keymap.h"

namespace computer::x11 {

// The keyboard state a posting changed, to be put back when it ends.
struct SavedKeyboard {
  bool active = false;
  unsigned int lockedMods = 0;
  int lockedGroup = 0;
  int group = 0;  // the group locked now
};

// What the backend's key postings hold: keys pressed and not released yet, in pressing
// order; the keyboard state set aside; the keys of an open chord.
struct Typist {
  std::vector<int> keys;
  SavedKeyboard saved;
  int chordKey = 0;
  std::vector<int> chordModifiers;
};

// Types every code point of `text` (line feed as Return, tab as Tab) on the connection's
// display, which the caller has just taken for posting.
void typeUnicode(Connection& connection, Typist& typist, SpareKeys& spares,
                 const std::u16string& text);

// The key of a US ANSI key code with the modifier keys of the flags: on the down event
// modifiers then key go down; on the up event the key and then the modifiers go up.
void postKeyCode(Connection& connection, Typist& typist, SpareKeys& spares,
                 const platform::KeyEvent& event);

// Releases the keys still held and puts the user's lock state and group back.
void releaseHeldKeys(Display* display, Typist& typist);

}  // namespace computer::x11
