// SPDX-License-Identifier: MIT
// The keyboard side of wlroots input. The virtual keyboard holds a keymap of the
// helper's own (wayland_keymap.h). Text is typed through keys of that map, uploading a
// new one when a keysym is missing; the keymap request travels in the same ordered
// stream as the keys, so every client reads each key with the map it was pressed under,
// however late it reads. Chords press the modifier keys around the key and set the
// modifier state with the modifiers request, which is what clients read; the state is
// all clear again once the chord's key is up.
#include <vector>

#include "computer/platform/typed_text.h"
#include "computer/platform/wlroots/wlroots_devices.h"

namespace computer::wayland {

using platform::KeyEvent;

namespace {

// The compositor may replace a virtual keyboard's keymap with its own when its input
// configuration changes (sway does on reload). Keys pressed more than this long after
// the last upload go out under a fresh upload of the same keymap.
constexpr std::chrono::milliseconds KEYMAP_REFRESH{100};

// Keys pressed between two flushes of the connection: clients and the compositor read
// as we write, and the client library's own buffer stays far from full.
constexpr int KEYS_PER_FLUSH = 32;

// The keysyms that type a UTF-16 string; characters with no key are skipped.
std::vector<uint32_t> textKeysyms(const std::u16string& text) {
  std::vector<uint32_t> keysyms;
  for (char32_t cp : platform::typedCodePoints(text))
    if (uint32_t keysym = keysymOfCodePoint(cp)) keysyms.push_back(keysym);
  return keysyms;
}

}  // namespace

bool typeText(Link& link, VirtualDevices& d, const std::u16string& text) {
  if (d.modifiers != 0) setModifiers(d, 0);
  std::vector<uint32_t> keysyms = textKeysyms(text);
  for (size_t i = 0; i < keysyms.size(); ++i) {
    std::optional<uint32_t> code = fixedEvdevOf(keysyms[i]);
    if (!code && d.keymap) {
      auto placed = d.keymap->textKeys.find(keysyms[i]);
      if (placed != d.keymap->textKeys.end()) code = placed->second;
    }
    if (!code) {
      // The keymap changes in the stream of keys: keys before it were read with the
      // old one, keys after it with the new one.
      auto next = buildKeymap(nextTextKeysyms(
          keysyms, i, d.keymap ? d.keymap->textOrder : std::vector<uint32_t>{}));
      if (!next || !uploadKeymap(d, std::move(*next))) continue;
      code = d.keymap->textKeys.at(keysyms[i]);
    }
    key(d, *code, true);
    key(d, *code, false);
    if ((i + 1) % KEYS_PER_FLUSH == 0 && !flushQueued(link)) return false;
  }
  return true;
}

// Key down: each modifier key down with the modifier state that includes it, then the
// key. Key up: the key, then the modifier keys in reverse order, the state shrinking
// with each, so that it is all clear at the end.
void pressKeyCode(VirtualDevices& d, const KeyEvent& event) {
  std::optional<Key> fixed = platform::keyByCode(event.keyCode);
  std::vector<ModifierKey> modifiers;
  for (const ModifierKey& m : platform::MODIFIER_KEYS)
    if (event.flags & m.flag) modifiers.push_back(m);
  auto maskOf = [&](const ModifierKey& m) {
    return d.keymap ? d.keymap->modifierMasks.at(m.flag) : 0u;
  };
  if (event.down) {
    uint32_t mask = 0;
    for (const ModifierKey& m : modifiers) {
      key(d, m.evdev, true);
      setModifiers(d, mask |= maskOf(m));
    }
    if (mask == 0 && d.modifiers != 0) setModifiers(d, 0);
    if (fixed) key(d, fixed->evdev, true);
  } else {
    if (fixed) key(d, fixed->evdev, false);
    uint32_t mask = d.modifiers;
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      key(d, m->evdev, false);
      setModifiers(d, mask &= ~maskOf(*m));
    }
    if (d.modifiers != 0) setModifiers(d, 0);
  }
}

void refreshKeymap(VirtualDevices& d) {
  if (!d.keymap || std::chrono::steady_clock::now() - d.uploaded <= KEYMAP_REFRESH) return;
  Keymap same = *d.keymap;
  uploadKeymap(d, std::move(same));
}

}  // namespace computer::wayland
