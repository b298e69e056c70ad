// The helper's pointer and key events in RemoteDesktop's terms: Linux button codes,
// discrete wheel steps with the X11 signs, and key chords through Linux key codes with
// their modifier keys around them. Main thread only; borrows the RemoteInput.
#pragma once

#include <cstdint>

#include "computer/platform/gnome/gnome_input_remote.h"

namespace computer::gnome {

// Button 0 left, 1 right, 2 middle (the helper's numbering); other numbers: none (0).
uint32_t evdevButton(uint32_t button);

// At most this many wheel steps per direction and event, as on X11.
inline constexpr int32_t WHEEL_STEP_CAP = 1000;

// Wheel 1 > 0 scrolls up and wheel 2 > 0 scrolls left, the opposite of RemoteDesktop's
// axis signs; each is capped to WHEEL_STEP_CAP steps.
void postScroll(RemoteInput& input, int32_t wheel1, int32_t wheel2);

// A key of the key tables (a US ANSI virtual key code) down or up with its KEY_FLAG_*
// modifiers: down presses the modifier keys (command, control, alternate, shift) and
// then the key; up releases the key and then the modifiers in reverse order. False when
// the code names no key (nothing is sent).
bool postKey(RemoteInput& input, uint16_t keyCode, bool down, uint64_t flags);

}  // namespace computer::gnome
