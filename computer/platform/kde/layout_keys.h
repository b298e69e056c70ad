// SPDX-License-Identifier: MIT
// Which key of the compositor's own keymap types a character, and with which modifier
// keys held: the table that typing through plain key presses works from. Pure (libxkbcommon),
// any thread; a LayoutKeys owns its tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace computer::kde {

// One key press that types a character: the modifier keys to hold (Linux key codes, in
// pressing order) and the key itself.
struct Stroke {
  std::vector<uint32_t> modifiers;
  uint32_t key = 0;
  bool operator==(const Stroke&) const = default;
};

class LayoutKeys {
 public:
  // Reads an XKB keymap text (as wl_keyboard hands it over) for the layout `layout`
  // (0 = first). nullopt when xkbcommon cannot compile it.
  static std::optional<LayoutKeys> fromKeymap(const std::string& text, uint32_t layout);

  // The stroke that types the code point in this layout with no modifier, Shift, the
  // third-level key or both (fewest modifiers first, lowest key code first); line feed
  // and carriage return are Return, tab is Tab. nullopt when no key of the layout types
  // it (dead keys and compose sequences are not used).
  std::optional<Stroke> strokeFor(char32_t codePoint) const;

  // The Control key's code, for the paste chord; nullopt when the keymap has none.
  std::optional<uint32_t> controlKey() const { return control_; }
  std::optional<uint32_t> shiftKey() const { return shift_; }
  std::optional<uint32_t> keyOfKeysym(uint32_t keysym) const;

 private:
  std::unordered_map<char32_t, Stroke> strokes_;
  std::unordered_map<uint32_t, uint32_t> plainKeysyms_;  // keysym at level 1 -> key code
  std::optional<uint32_t> control_, shift_;
};

}  // namespace computer::kde
