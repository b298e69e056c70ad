// Spare keycodes. A keycode the layout leaves empty is bound with four groups of two
// levels (TWO_LEVEL type), so it holds eight keysyms; the group of a press is chosen on
// the server and travels in the event's state. A slot is rebound only once no press
// that used it can still be unread: XKB clients fetch the server's current map when
// they look a press up, however late, so a rebind must wait until they have.
#include "computer/platform/x11/x11_keymap.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <array>

namespace computer::x11 {

namespace {

// The root property that lists the spare keycodes bound by any run of this helper, so
// that a later run can reuse them instead of losing them as spares.
constexpr const char* SPARE_PROPERTY = "_KESTROVAN_SPARE_KEYCODES";

KeySym symAt(XkbDescPtr xkb, int code, int group, int level) {
  if (group >= XkbKeyNumGroups(xkb, code) || level >= XkbKeyGroupWidth(xkb, code, group))
    return NoSymbol;
  return XkbKeySymEntry(xkb, code, level, group);
}

// Whether the level of the key's type in this group is reached with no modifier
// (level 0) or with Shift alone (level 1).
bool reachable(XkbDescPtr xkb, int code, int group, int level) {
  if (level == 0) return true;
  XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
  for (int i = 0; i < type->map_count; ++i) {
    const XkbKTMapEntryRec& e = type->map[i];
    if (e.active && e.level == level && e.mods.mask == ShiftMask) return true;
  }
  return false;
}

std::vector<int> readSpareProperty(Display* display, Atom atom) {
  std::vector<int> codes;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 256, False, XA_INTEGER,
                         &type, &format, &count, &after, &data) == Success &&
      data && type == XA_INTEGER && format == 8)
    for (unsigned long i = 0; i < count; ++i) codes.push_back(data[i]);
  if (data) XFree(data);
  return codes;
}

std::vector<bool> modifierKeys(Display* display, int maxCode) {
  std::vector<bool> isModifier(static_cast<size_t>(maxCode) + 1, false);
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  if (!modifiers) return isModifier;
  for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
    if (modifiers->modifiermap[i] <= maxCode) isModifier[modifiers->modifiermap[i]] = true;
  XFreeModifiermap(modifiers);
  return isModifier;
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void SpareKeys::follow(unsigned long connectionGeneration) {
  if (generation_ == connectionGeneration) return;
  book_ = Book{};
  generation_ = connectionGeneration;
}

bool SpareKeys::handled(const SlotUse& use, Clock::time_point now) const {
  if (use.press == 0 || now >= use.at + CATCH_UP_BOUND) return true;
  auto it = book_.confirmed.find(use.target);
  return it != book_.confirmed.end() && use.press <= it->second;
}

Keymap SpareKeys::readKeymap(Display* display) {
  Keymap map;
  map.xkb.reset(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  XkbDescPtr xkb = map.xkb.get();
  if (!xkb || !xkb->map) {
    map.xkb.reset();
    return map;
  }
  Book& b = book_;
  map.spareAtom = XInternAtom(display, SPARE_PROPERTY, False);
  map.listed = readSpareProperty(display, map.spareAtom);
  std::vector<bool> isModifier = modifierKeys(display, xkb->max_key_code);
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    auto use = b.keys.find(code);
    if (isModifier[code]) {
      if (use != b.keys.end()) b.keys.erase(use);
      continue;
    }
    if (use != b.keys.end()) {
      bool same = true;
      for (int slot = 0; slot < SLOTS && same; ++slot)
        same = symAt(xkb, code, slot / 2, slot % 2) == use->second[slot].sym;
      if (same) {
        map.spares.push_back(code);
        continue;
      }
      b.keys.erase(use);  // another client rebound it: no longer ours
    }
    if (XkbKeyNumSyms(xkb, code) == 0) {
      map.spares.push_back(code);
    } else if (contains(map.listed, code)) {
      // Bound by an earlier run of the helper: ours again, its presses long handled.
      auto& slots = b.keys[code];
      for (int slot = 0; slot < SLOTS; ++slot)
        slots[slot].sym = symAt(xkb, code, slot / 2, slot % 2);
      map.spares.push_back(code);
    }
  }
  return map;
}

std::optional<KeyPlace> layoutPlace(const Keymap& map, KeySym sym, int group, bool plainOnly) {
  XkbDescPtr xkb = map.xkb.get();
  std::vector<int> groups{group};
  for (int g = 0; g < XkbNumKbdGroups; ++g)
    if (g != group) groups.push_back(g);
  for (int level = 0; level < (plainOnly ? 1 : 2); ++level)
    for (int g : groups)
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        if (symAt(xkb, code, g, level) != sym || !reachable(xkb, code, g, level)) continue;
        if (contains(map.spares, code)) continue;
        return KeyPlace{code, g, level};
      }
  return std::nullopt;
}

std::optional<KeyPlace> SpareKeys::spareHolding(const Keymap& map, KeySym sym,
                                                bool plainOnly) const {
  const Book& b = book_;
  for (int code : map.spares) {
    auto use = b.keys.find(code);
    if (use == b.keys.end()) continue;
    for (int slot = 0; slot < SLOTS; slot += plainOnly ? 2 : 1)
      if (use->second[slot].sym == sym) return KeyPlace{code, slot / 2, slot % 2};
  }
  return std::nullopt;
}

std::optional<KeyPlace> SpareKeys::chooseSlot(const Keymap& map, KeySym sym, bool plainOnly,
                                              const std::set<int>& taken) {
  Book& b = book_;
  Clock::time_point now = Clock::now();
  std::optional<KeyPlace> best;
  uint64_t bestRank = UINT64_MAX;
  for (int code : map.spares)
    for (int slot = 0; slot < SLOTS; slot += plainOnly ? 2 : 1) {
      KeyPlace place{code, slot / 2, slot % 2};
      if (taken.count(slotKey(place))) continue;
      auto use = b.keys.find(code);
      SlotUse current = use == b.keys.end() ? SlotUse{} : use->second[slot];
      if (!handled(current, now)) continue;
      uint64_t rank = current.sym == NoSymbol ? 0 : current.press + 1;
      if (rank < bestRank) best = place, bestRank = rank;
    }
  if (best) b.keys[best->code][best->group * 2 + best->level] = SlotUse{sym, 0, {}, None};
  return best;
}

void SpareKeys::applyBindings(Display* display, Keymap& map, const std::set<int>& codes) {
  if (codes.empty()) return;
  Book& b = book_;
  XkbDescPtr xkb = map.xkb.get();
  XkbMapChangesRec changes{};
  int types[XkbNumKbdGroups] = {XkbTwoLevelIndex, XkbTwoLevelIndex, XkbTwoLevelIndex,
                                XkbTwoLevelIndex};
  for (int code : codes) {
    bool shaped = XkbKeyNumGroups(xkb, code) == XkbNumKbdGroups;
    for (int g = 0; shaped && g < XkbNumKbdGroups; ++g)
      shaped = XkbKeyKeyTypeIndex(xkb, code, g) == XkbTwoLevelIndex;
    if (!shaped)
      XkbChangeTypesOfKey(xkb, code, XkbNumKbdGroups, XkbAllGroupsMask, types, &changes);
    KeySym* out = XkbResizeKeySyms(xkb, code, SLOTS);
    if (!out) continue;
    for (int slot = 0; slot < SLOTS; ++slot) out[slot] = b.keys[code][slot].sym;
    if (!contains(map.listed, code)) {
      unsigned char byte = static_cast<unsigned char>(code);
      XChangeProperty(display, DefaultRootWindow(display), map.spareAtom, XA_INTEGER, 8,
                      PropModeAppend, &byte, 1);
      map.listed.push_back(code);
    }
  }
  changes.changed |= XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(*codes.begin());
  changes.num_key_syms = static_cast<unsigned char>(*codes.rbegin() - *codes.begin() + 1);
  XkbChangeMap(display, xkb, &changes);
}

void SpareKeys::notePress(const KeyPlace& place, Window target) {
  Book& b = book_;
  auto use = b.keys.find(place.code);
  if (use == b.keys.end()) return;
  SlotUse& slot = use->second[place.group * 2 + place.level];
  slot.press = ++b.presses;
  slot.at = Clock::now();
  slot.target = target;
}

std::vector<OutstandingPress> SpareKeys::outstandingPresses() const {
  Clock::time_point now = Clock::now();
  std::vector<OutstandingPress> out;
  for (auto& [code, slots] : book_.keys)
    for (const SlotUse& slot : slots)
      if (!handled(slot, now)) out.push_back({slot.target, slot.at});
  return out;
}

void SpareKeys::confirmPresses(Window target, uint64_t count) {
  uint64_t& confirmed = book_.confirmed[target];
  confirmed = std::max(confirmed, count);
}

bool SpareKeys::clientKnown(Window target) const {
  return book_.confirmed.count(target) || book_.silent.count(target);
}

}  // namespace computer::x11
