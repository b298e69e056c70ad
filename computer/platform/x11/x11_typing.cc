// SPDX-License-Identifier: MIT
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
#include "computer/platform/x11/x11_ping_wait.h"
#include "computer/platform/keys.h"
#include "computer/platform/stop_flag.h"

namespace computer::x11 {

using platform::stopRequested;

namespace {

// One posting: the display it goes to and the backend's key state it works with.
struct Posting {
  Connection& connection;
  Display* display;
  Typist& typist;
  SpareKeys& spares;
};

void fakeKey(Posting& p, int code, bool down) {
  XTestFakeKeyEvent(p.display, static_cast<unsigned int>(code), down ? True : False,
                    CurrentTime);
  if (down) p.spares.noteKeyPosted();
  auto& keys = p.typist.keys;
  if (down) keys.push_back(code);
  else if (auto it = std::find(keys.begin(), keys.end(), code); it != keys.end()) keys.erase(it);
}

void beginPosting(Display* display, Typist& typist) {
  SavedKeyboard& saved = typist.saved;
  if (saved.active) return;
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return;
  saved = SavedKeyboard{true, state.locked_mods, state.locked_group, state.locked_group};
  if (saved.lockedMods) XkbLockModifiers(display, XkbUseCoreKbd, saved.lockedMods, 0);
}

void useGroup(Display* display, Typist& typist, int group) {
  SavedKeyboard& saved = typist.saved;
  if (!saved.active || saved.group == group) return;
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
  saved.group = group;
}

void endPosting(Display* display, Typist& typist) {
  SavedKeyboard& saved = typist.saved;
  if (!saved.active) return;
  if (saved.group != saved.lockedGroup)
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(saved.lockedGroup));
  if (saved.lockedMods)
    XkbLockModifiers(display, XkbUseCoreKbd, saved.lockedMods, saved.lockedMods);
  saved = SavedKeyboard{};
}

// The keysym that types a code point; NoSymbol for control characters with no key.
KeySym keysymOf(char32_t cp) {
  if (std::optional<uint32_t> control = platform::controlKeysym(cp)) return *control;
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
void tap(Posting& p, const KeyPlace& place, std::optional<KeyPlace> shift) {
  useGroup(p.display, p.typist, place.group);
  bool shifted = place.level == 1 && shift;
  if (shifted) fakeKey(p, shift->code, true);
  fakeKey(p, place.code, true);
  fakeKey(p, place.code, false);
  if (shifted) fakeKey(p, shift->code, false);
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

// The Shift key that text presses for level 1: the chords' own Shift.
KeySym shiftKeysym() { return modifierKeys(platform::KEY_FLAG_SHIFT).front(); }

// A place for a keysym the layout lacks: a spare slot holding it, else a fresh binding,
// waiting for the client to catch up when every slot is still in use.
std::optional<KeyPlace> sparePlace(Posting& p, Keymap& map, KeySym sym, bool plainOnly) {
  if (auto place = p.spares.spareHolding(map, sym, plainOnly)) return place;
  for (;;) {
    if (auto place = p.spares.chooseSlot(map, sym, plainOnly, {})) {
      if (!settleNewClients(p.connection, p.spares)) return std::nullopt;
      p.spares.applyBindings(p.display, map, {place->code});
      return place;
    }
    if (!catchUp(p.connection, p.spares)) return std::nullopt;
  }
}

}  // namespace

void typeUnicode(Connection& connection, Typist& typist, SpareKeys& spares,
                 const std::u16string& text) {
  std::vector<KeySym> syms = keysymsOf(text);
  if (syms.empty()) return;
  spares.follow(connection.generation());
  Posting p{connection, connection.display(), typist, spares};
  Keymap map = spares.readKeymap(p.display);
  if (!map.xkb) return;
  beginPosting(p.display, typist);
  int userGroup = typist.saved.lockedGroup;
  std::optional<KeyPlace> shift = layoutPlace(map, shiftKeysym(), userGroup, true);
  std::optional<Window> target;
  size_t next = 0;
  while (next < syms.size() && !stopRequested()) {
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
      if (!place) place = spares.spareHolding(map, syms[i], false);
      if (!place) {
        place = spares.chooseSlot(map, syms[i], false, taken);
        if (!place) break;
        fresh[syms[i]] = *place;
        changed.insert(place->code);
      }
      if (isSpare) taken.insert(slotKey(*place));
      places.push_back(*place);
      spare.push_back(isSpare);
    }
    if (!changed.empty() && !settleNewClients(connection, spares)) break;
    spares.applyBindings(p.display, map, changed);
    size_t typed = places.size();
    for (size_t i = 0; i < typed; ++i) {
      tap(p, places[i], shift);
      if (spare[i]) {
        if (!target) target = keyTarget(p.display);
        spares.notePress(places[i], *target);
      }
    }
    next += typed;
    XFlush(p.display);
    if (connection.lost()) break;
    if (next < syms.size() && !catchUp(connection, spares)) {
      if (typed == 0) ++next;  // no slot will ever free up: the character cannot be typed
    }
  }
  endPosting(p.display, typist);
}

void postKeyCode(Connection& connection, Typist& typist, SpareKeys& spares,
                 const platform::KeyEvent& event) {
  spares.follow(connection.generation());
  Posting p{connection, connection.display(), typist, spares};
  if (!event.down) {
    if (typist.chordKey) fakeKey(p, typist.chordKey, false);
    for (auto m = typist.chordModifiers.rbegin(); m != typist.chordModifiers.rend(); ++m)
      fakeKey(p, *m, false);
    typist.chordKey = 0;
    typist.chordModifiers.clear();
    endPosting(p.display, typist);
    return;
  }
  Keymap map = spares.readKeymap(p.display);
  if (!map.xkb) return;
  beginPosting(p.display, typist);
  int userGroup = typist.saved.lockedGroup;
  typist.chordModifiers.clear();
  for (KeySym sym : modifierKeys(event.flags))
    if (auto place = layoutPlace(map, sym, userGroup, true))
      typist.chordModifiers.push_back(place->code);
  KeySym sym = keysymOfKeyCode(event.keyCode);
  std::optional<KeyPlace> place;
  if (sym != NoSymbol) {
    place = layoutPlace(map, sym, userGroup, true);
    if (!place) place = sparePlace(p, map, sym, true);
  }
  if (place) useGroup(p.display, typist, place->group);
  for (int m : typist.chordModifiers) fakeKey(p, m, true);
  if (place) {
    fakeKey(p, place->code, true);
    typist.chordKey = place->code;
    if (!layoutPlace(map, sym, userGroup, true)) spares.notePress(*place, keyTarget(p.display));
  }
}

void releaseHeldKeys(Display* display, Typist& typist) {
  for (auto key = typist.keys.rbegin(); key != typist.keys.rend(); ++key)
    XTestFakeKeyEvent(display, static_cast<unsigned int>(*key), False, CurrentTime);
  typist.keys.clear();
  typist.chordKey = 0;
  typist.chordModifiers.clear();
  endPosting(display, typist);
}

}  // namespace computer::x11
