// Key events on X11: typed Unicode text and key codes with modifier flags, pressed
// through XTEST with the keyboard's lock state and group set aside for the presses.
// Main thread only; the keys held and the keyboard state saved belong to the backend.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "computer/platform/backend.h"

namespace computer::x11 {

// Types every code point of `text` (line feed as Return, tab as Tab).
void typeUnicode(Display* display, const std::u16string& text);

// The key of a US ANSI key code with the modifier keys of the flags: on the down event
// modifiers then key go down; on the up event the key and then the modifiers go up.
void postKeyCode(Display* display, const platform::KeyEvent& event);

// Releases the keys still held and puts the user's lock state and group back.
void releaseHeldKeys(Display* display);

}  // namespace computer::x11
