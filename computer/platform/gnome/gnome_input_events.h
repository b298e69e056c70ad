// SPDX-License-Identifier: MIT
// The helper's pointer and key events in RemoteDesktop's terms: Linux button codes,
// discrete wheel steps with the X11 signs, and key chords through Linux key codes with
// their modifier keys around them. Main thread only; borrows the RemoteInput.
#pragma once

#include <cstdint>
#include <vector>

#include "computer/platform/gnome/gnome_ibus_engine.h"
#include "computer/platform/gnome/gnome_input_remote.h"

namespace computer::gnome {

// Button 0 left, 1 right, 2 middle (the helper's numbering); other numbers: none (0).
uint32_t evdevButton(uint32_t button);

// At most this many wheel steps per direction and event, as on X11.
inline constexpr int32_t WHEEL_STEP_CAP = 1000;

// Wheel 1 > 0 scrolls up and wheel 2 > 0 scrolls left, as on X11; each is capped to
// WHEEL_STEP_CAP steps.
void postScroll(RemoteInput& input, int32_t wheel1, int32_t wheel2);

// A key of the key tables (a US ANSI virtual key code) down or up with its KEY_FLAG_*
// modifiers: down presses the modifier keys (command, control, alternate, shift) and
// then the key; up releases the key and then the modifiers in reverse order. False when
// the code names no key (nothing is sent).
bool postKey(RemoteInput& input, uint16_t keyCode, bool down, uint64_t flags);

// Chords paced for IBus clients. gnome-shell passes the keys of a client that uses IBus
// on only once IBus has seen them, and the client reads the modifiers of that moment: a
// chord whose modifiers are released at once reaches it without them (Ctrl+V types "v").
// While a chord's modifiers are down the helper's engine is the global one, passing
// every key on; they are released once it has seen the chord's key go up and mutter has
// handled what came before. A client the engine does not reach gets its keys at once and
// needs no pacing.
class ChordSender {
 public:
  ChordSender(RemoteInput& input, IbusTextEngine* engine) : input_(input), engine_(engine) {}
  ~ChordSender();  // the user's engine back
  ChordSender(const ChordSender&) = delete;
  ChordSender& operator=(const ChordSender&) = delete;

  // As postKey, paced.
  bool key(uint16_t keyCode, bool down, uint64_t flags);
  // Presses and releases a chord of Linux key codes (modifiers first), paced.
  void chord(const std::vector<uint32_t>& modifiers, uint32_t key);

 private:
  void begin();
  void end();
  void settle(uint64_t keysSent);

  RemoteInput& input_;
  IbusTextEngine* engine_;
  bool pacing_ = false;
  bool activated_ = false;  // the sender made the engine global, and gives it back
  uint64_t seenAtStart_ = 0;
};

}  // namespace computer::gnome
