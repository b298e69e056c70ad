// The X11 keyboard map as XKB describes it: where a keysym can be typed, and the spare
// keycodes that the backend binds to keysyms the layout lacks. Main thread only; the
// bookkeeping of spare keycodes belongs to the backend and lives for its connection.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <memory>
#include <optional>
#include <vector>

namespace computer::x11 {

using Clock = std::chrono::steady_clock;

// The longest the backend waits for a client to show that it has handled the key
// presses sent to it. A window that answers pings ends the wait as soon as it answers;
// for one that does not, a press counts as handled this long after it was sent.
inline constexpr auto CATCH_UP_BOUND = std::chrono::seconds(5);

// Where a keysym is typed: a keycode, an XKB group (0 to 3) and a level (0 plain,
// 1 with Shift).
struct KeyPlace {
  int code = 0;
  int group = 0;
  int level = 0;
};

struct FreeXkb {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The server's map as read at the start of one posting, with the keycodes that are
// spare for binding (empty in the layout, or bound earlier by this helper).
struct Keymap {
  std::unique_ptr<XkbDescRec, FreeXkb> xkb;
  std::vector<int> spares;
  Atom spareAtom = None;
  std::vector<int> listed;  // keycodes named by the root property
};

// Reads the map and reconciles the spare bookkeeping with it; xkb is null when the
// server has no usable XKB map.
Keymap readKeymap(Display* display);

// A keycode of the layout (not a spare one) that types `sym` with no modifier or with
// Shift alone; `group` is tried first. With `plainOnly`, only level 0 counts.
std::optional<KeyPlace> layoutPlace(const Keymap& map, KeySym sym, int group, bool plainOnly);

// The spare slot that holds `sym` now, if any.
std::optional<KeyPlace> spareHolding(const Keymap& map, KeySym sym, bool plainOnly);

// Picks a spare slot for `sym` that no unhandled press may still use and that is not
// in `taken` (slot keys, see slotKey), empty slots first, then the least recently
// pressed; records the binding, which applyBindings then sends. nullopt when every
// slot is taken or may still be in use.
std::optional<KeyPlace> chooseSlot(const Keymap& map, KeySym sym, bool plainOnly,
                                   const std::set<int>& taken);

// Sends the bindings chosen for these keycodes in one keymap change: each change makes
// every client reload its map.
void applyBindings(Display* display, Keymap& map, const std::set<int>& codes);

// The reservation key of a spare slot.
inline int slotKey(const KeyPlace& p) { return p.code * 8 + p.group * 2 + p.level; }

// Records a press of a spare slot, sent to the client of window `target`.
void notePress(const KeyPlace& place, Window target);

// A press of a spare slot that its client may not have handled yet.
struct OutstandingPress {
  Window target = None;
  Clock::time_point at{};
};

// The outstanding presses; the number of presses recorded so far.
std::vector<OutstandingPress> outstandingPresses();
uint64_t pressCount();

// The client of `target` has handled every press up to number `count`.
void confirmPresses(Window target, uint64_t count);

// Whether the client of `target` is known: it has answered a ping after presses, or it
// does not answer pings or let a wait for an answer run out (then it is not waited for
// before map changes).
bool clientKnown(Window target);
void noteSilent(Window target);

// When the last key press of any key was posted (to whichever window had the focus).
void noteKeyPosted();
Clock::time_point lastKeyPosted();

// The window that receives key events now (the focus, or under the pointer).
Window keyTarget(Display* display);

// Waits until some spare slot that a press used may be rebound: the clients that got
// the presses answer a ping, or the presses are CATCH_UP_BOUND old. Returns false at
// once when no press is outstanding (or a stop signal or a lost server cut it short).
bool catchUp(Display* display);

// Before a keymap change: waits, as catchUp does, for the clients not known yet that
// answer pings and may not have handled a key yet: those with spare presses
// outstanding, and the focused one when any key was posted within CATCH_UP_BOUND. An
// Xlib client fetches its keymap on its first lookup and only then asks to be told of
// changes, so a change made in between never reaches it and it would look the keys
// bound by that change up as nothing; once it has answered, every later change
// reaches it before the keys pressed after it. Returns false when a stop signal or a
// lost server cut it short.
bool settleNewClients(Display* display);

}  // namespace computer::x11
