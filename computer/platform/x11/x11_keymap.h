// The X11 keyboard map as XKB describes it: where a keysym can be typed, and the spare
// keycodes that the backend binds to keysyms the layout lacks. Main thread only; the
// backend owns one SpareKeys, whose bookkeeping holds for one connection.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// A press of a spare slot that its client may not have handled yet.
struct OutstandingPress {
  Window target = None;
  Clock::time_point at{};
};

// A keycode of the layout (not a spare one) that types `sym` with no modifier or with
// Shift alone; `group` is tried first. With `plainOnly`, only level 0 counts.
std::optional<KeyPlace> layoutPlace(const Keymap& map, KeySym sym, int group, bool plainOnly);

// The reservation key of a spare slot.
inline int slotKey(const KeyPlace& p) { return p.code * 8 + p.group * 2 + p.level; }

// The backend's bookkeeping of the spare keycodes it bound, of the presses sent through
// them and of the clients that got those presses. It holds for one connection: a
// posting calls follow() first, which forgets what an earlier connection left.
class SpareKeys {
 public:
  void follow(unsigned long connectionGeneration);

  // Reads the map and reconciles the bookkeeping with it; xkb is null when the server
  // has no usable XKB map.
  Keymap readKeymap(Display* display);

  // The spare slot that holds `sym` now, if any.
  std::optional<KeyPlace> spareHolding(const Keymap& map, KeySym sym, bool plainOnly) const;

  // Picks a spare slot for `sym` that no unhandled press may still use and that is not
  // in `taken` (slot keys, see slotKey), empty slots first, then the least recently
  // pressed; records the binding, which applyBindings then sends. nullopt when every
  // slot is taken or may still be in use.
  std::optional<KeyPlace> chooseSlot(const Keymap& map, KeySym sym, bool plainOnly,
                                     const std::set<int>& taken);

  // Sends the bindings chosen for these keycodes in one keymap change: each change makes
  // every client reload its map.
  void applyBindings(Display* display, Keymap& map, const std::set<int>& codes);

  // Records a press of a spare slot, sent to the client of window `target`.
  void notePress(const KeyPlace& place, Window target);

  // The outstanding presses; the number of presses recorded so far.
  std::vector<OutstandingPress> outstandingPresses() const;
  uint64_t pressCount() const { return book_.presses; }

  // The client of `target` has handled every press up to number `count`.
  void confirmPresses(Window target, uint64_t count);

  // Whether the client of `target` is known: it has answered a ping after presses, or it
  // does not answer pings or let a wait for an answer run out (then it is not waited for
  // before map changes).
  bool clientKnown(Window target) const;
  void noteSilent(Window target) { book_.silent.insert(target); }

  // When the last key press of any key was posted (to whichever window had the focus).
  void noteKeyPosted() { book_.lastKey = Clock::now(); }
  Clock::time_point lastKeyPosted() const { return book_.lastKey; }

  // A token no earlier ping of this backend carried.
  long nextPingToken() { return nextPingToken_++; }

 private:
  static constexpr int SLOTS = 8;  // four groups of two levels

  // One slot of a bound spare keycode: its keysym and its last press (number 0: never).
  struct SlotUse {
    KeySym sym = NoSymbol;
    uint64_t press = 0;
    Clock::time_point at{};
    Window target = None;
  };

  // What holds for one connection.
  struct Book {
    std::map<int, std::array<SlotUse, SLOTS>> keys;
    uint64_t presses = 0;
    std::map<Window, uint64_t> confirmed;  // presses handled, by target window
    std::set<Window> silent;               // targets without a ping answer in time, or any
    Clock::time_point lastKey{};           // the last key press posted, of any key
  };

  bool handled(const SlotUse& use, Clock::time_point now) const;

  unsigned long generation_ = 0;  // the connection the book holds for
  Book book_;
  long nextPingToken_ = 1;
};

}  // namespace computer::x11
