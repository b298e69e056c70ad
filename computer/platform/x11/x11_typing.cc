// Typing on X11. A posting first sets the user's locked modifiers (Caps, Num, Shift,
// level-3/5 locks) aside, so that every key gives the level it is pressed for, and
// locks the XKB group of each key as it is pressed; both are put back when the posting
// ends. Keysyms the layout lacks are bound to spare slots in one map change per run
// of text, and a run stops where no slot can be had without waiting for the client.
// A change waits first for clients that have not yet shown that they see changes.
#include "computer/platform/x11/x11_typing.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "computer/platform/typed_text.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/x11_keymap.h"
#include "computer/platform/keys.h"
#include "computer/platform/stop_flag.h"

namespace computer::x11 {

using platform::stopRequested;

namespace {

// The keyboard state a posting changed, to be put back when it ends.
struct Saved {
  bool active = false;
  unsigned int lockedMods = 0;
  int lockedGroup = 0;
  int group = 0;  // the group locked now
};

// Keys pressed and not released yet, in pressing order; the keys of an open chord.
struct Held {
  std::vector<int> keys;
  Saved saved;
  int chordKey = 0;
  std::vector<int> chordModifiers;
};

Held& held() {
  static Held state;
  return state;
}

void fakeKey(Display* display, int code, bool down) {
  XTestFakeKeyEvent(display, static_cast<unsigned int>(code), down ? True : False, CurrentTime);
  if (down) noteKeyPosted();
  auto& keys = held().keys;
  if (down) keys.push_back(code);
  else if (auto it = std::find(keys.begin(), keys.end(), code); it != keys.end()) keys.erase(it);
}

void beginPosting(Display* display) {
  Saved& saved = held().saved;
  if (saved.active) return;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
  saved = Saved{true, state.locked_mods, state.locked_group, state.locked_group};
  if (saved.lockedMods) XkbLockModifiers(display, XkbUseCoreKbd, saved.lockedMods, 0);
}

void useGroup(Display* display, int group) {
  Saved& saved = held().saved;
  if (!saved.active || saved.group == group) return;
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
  saved.group = group;
}

void endPosting(Display* display) {
  Saved& saved = held().saved;
  if (!saved.active) return;
  if (saved.group != saved.lockedGroup)
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(saved.lockedGroup));
  if (saved.lockedMods)
    XkbLockModifiers(display, XkbUseCoreKbd, saved.lockedMods, saved.lockedMods);
  saved = Saved{};
}

// The keysym that types a code point; NoSymbol for control characters with no key.
KeySym keysymOf(char32_t cp) {
  switch (cp) {
    case U'\n': case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  if (cp >= 0xD800 && cp <= 0xDFFF) return NoSymbol;
  if (cp <= 0xFF) return cp;
  return 0x01000000 + cp;
}

std::vector<KeySym> keysymsOf(const std::u16string& text) {
  std::vector<KeySym> syms;
  for (char32_t cp : platform::typedCodePoints(text))
    if (KeySym sym = keysymOf(cp); sym != NoSymbol) syms.push_back(sym);
  return syms;
}

// Presses and releases the key at its place (Shift around it for level 1).
void tap(Display* display, const KeyPlace& place, std::optional<KeyPlace> shift) {
  useGroup(display, place.group);
  bool shifted = place.level == 1 && shift;
  if (shifted) fakeKey(display, shift->code, true);
  fakeKey(display, place.code, true);
  fakeKey(display, place.code, false);
  if (shifted) fakeKey(display, shift->code, false);
}

// The keysym of a key of the key table; NoSymbol for codes outside it.
KeySym keysymOfKeyCode(uint16_t code) {
  std::optional<platform::Key> key = platform::keyByCode(code);
  return key ? static_cast<KeySym>(key->keysym) : NoSymbol;
}

// The modifier keys of the flags, in pressing order; fn has no X key.
std::vector<KeySym> modifierKeys(uint64_t flags) {
  std::vector<KeySym> keys;
  for (const platform::ModifierKey& m : platform::MODIFIER_KEYS)
    if (flags & m.flag) keys.push_back(m.keysym);
  return keys;
}

// A place for a keysym the layout lacks: a spare slot holding it, else a fresh binding,
// waiting for the client to catch up when every slot is still in use.
std::optional<KeyPlace> sparePlace(Display* display, Keymap& map, KeySym sym, bool plainOnly) {
  if (auto place = spareHolding(map, sym, plainOnly)) return place;
  for (;;) {
    if (auto place = chooseSlot(map, sym, plainOnly, {})) {
      if (!settleNewClients(display)) return std::nullopt;
      applyBindings(display, map, {place->code});
      return place;
    }
    if (!catchUp(display)) return std::nullopt;
  }
}

}  // namespace

void typeUnicode(Display* display, const std::u16string& text) {
  std::vector<KeySym> syms = keysymsOf(text);
  if (syms.empty()) return;
  Keymap map = readKeymap(display);
  if (!map.xkb) return;
  beginPosting(display);
  int userGroup = held().saved.lockedGroup;
  std::optional<KeyPlace> shift = layoutPlace(map, XK_Shift_L, userGroup, true);
  std::optional<Window> target;
  size_t next = 0;
  while (next < syms.size() && !stopRequested()) {
    // Plan the rest of the text: layout keys, slots holding a keysym already, and the
    // keysyms still to bind, in order of first use.
    // Plan the run: layout keys, slots that hold a keysym already, and fresh bindings,
    // up to the first keysym that finds no slot without waiting.
    std::vector<KeyPlace> places;
    std::vector<bool> spare;
    std::set<int> taken, changed;
    std::map<KeySym, KeyPlace> fresh;
    for (size_t i = next; i < syms.size(); ++i) {
      std::optional<KeyPlace> place = layoutPlace(map, syms[i], userGroup, false);
      bool isSpare = !place;
      if (!place) {
        if (auto it = fresh.find(syms[i]); it != fresh.end()) place = it->second;
      }
      if (!place) place = spareHolding(map, syms[i], false);
      if (!place) {
        place = chooseSlot(map, syms[i], false, taken);
        if (!place) break;
        fresh[syms[i]] = *place;
        changed.insert(place->code);
      }
      if (isSpare) taken.insert(slotKey(*place));
      places.push_back(*place);
      spare.push_back(isSpare);
    }
    if (!changed.empty() && !settleNewClients(display)) break;
    applyBindings(display, map, changed);
    size_t typed = places.size();
    for (size_t i = 0; i < typed; ++i) {
      tap(display, places[i], shift);
      if (spare[i]) {
        if (!target) target = keyTarget(display);
        notePress(places[i], *target);
      }
    }
    next += typed;
    XFlush(display);
    if (connectionLost()) break;
    if (next < syms.size() && !catchUp(display)) {
      if (typed == 0) ++next;  // no slot will ever free up: the character cannot be typed
    }
  }
  endPosting(display);
}

void postKeyCode(Display* display, const platform::KeyEvent& event) {
  Held& h = held();
  if (!event.down) {
    if (h.chordKey) fakeKey(display, h.chordKey, false);
    for (auto m = h.chordModifiers.rbegin(); m != h.chordModifiers.rend(); ++m)
      fakeKey(display, *m, false);
    h.chordKey = 0;
    h.chordModifiers.clear();
    endPosting(display);
    return;
  }
  Keymap map = readKeymap(display);
  if (!map.xkb) return;
  beginPosting(display);
  int userGroup = h.saved.lockedGroup;
  h.chordModifiers.clear();
  for (KeySym sym : modifierKeys(event.flags))
    if (auto place = layoutPlace(map, sym, userGroup, true)) h.chordModifiers.push_back(place->code);
  KeySym sym = keysymOfKeyCode(event.keyCode);
  std::optional<KeyPlace> place;
  if (sym != NoSymbol) {
    place = layoutPlace(map, sym, userGroup, true);
    if (!place) place = sparePlace(display, map, sym, true);
  }
  if (place) useGroup(display, place->group);
  for (int m : h.chordModifiers) fakeKey(display, m, true);
  if (place) {
    fakeKey(display, place->code, true);
    h.chordKey = place->code;
    if (!layoutPlace(map, sym, userGroup, true)) notePress(*place, keyTarget(display));
  }
}

void releaseHeldKeys(Display* display) {
  Held& h = held();
  for (auto key = h.keys.rbegin(); key != h.keys.rend(); ++key)
    XTestFakeKeyEvent(display, static_cast<unsigned int>(*key), False, CurrentTime);
  h.keys.clear();
  h.chordKey = 0;
  h.chordModifiers.clear();
  endPosting(display);
}

}  // namespace computer::x11
