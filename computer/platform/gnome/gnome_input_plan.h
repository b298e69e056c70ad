// How the GNOME backend types a text: runs of keysyms the current layout has, and runs
// of everything else for the helper's input-method engine. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct xkb_keymap;

namespace computer::gnome {

// The keysyms that RemoteDesktop can type in one layout of a keymap: those on the first
// two levels (plain and Shift) of some key in that layout, the levels mutter presses
// for itself. A keysym only on a higher level (AltGr) is left to the engine.
std::set<uint32_t> typeableKeysyms(xkb_keymap* keymap, uint32_t layout);

// One step of typing a text.
struct TextRun {
  enum class Kind { Keysyms, Engine } kind;
  std::vector<uint32_t> keysyms;  // Keysyms: one press and release each, in order
  std::string utf8;               // Engine: the text to commit whole
};

// Splits a text into runs: a code point whose keysym the layout has (line feed and
// carriage return as Return, tab as Tab, backspace, escape, delete) joins a keysym run;
// any other character joins an engine run; other control characters, unpaired
// surrogates and non-characters type nothing. CR LF is one Return.
std::vector<TextRun> planText(const std::u16string& text, const std::set<uint32_t>& layout);

}  // namespace computer::gnome
