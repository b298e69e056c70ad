// SPDX-License-Identifier: MIT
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

// Those typeable in every layout of the keymap: a client that is not focused is not told
// which layout is active, and mutter looks keysyms up in the active one only.
std::set<uint32_t> typeableInEveryLayout(xkb_keymap* keymap);

// One step of typing a text.
struct TextRun {
  enum class Kind { Keysyms, Engine } kind;
  std::vector<uint32_t> keysyms;  // Keysyms: one press and release each, in order
  std::string utf8;               // the run's text (line breaks as line feeds)
};

// Splits a text into runs: a code point whose keysym the layout has (line feed and
// carriage return as Return, tab as Tab, backspace, escape, delete) joins a keysym run;
// any other character joins an engine run; other control characters, unpaired
// surrogates and non-characters type nothing. CR LF is one Return.
std::vector<TextRun> planText(const std::u16string& text, const std::set<uint32_t>& layout);

// The plan when the engine reaches the focused client: the whole text is committed, but
// for backspace, escape and delete, which are keys. gnome-shell hands a commit to the
// client ahead of keys it is still passing on, so keysyms and commits of one text would
// arrive out of order; commits alone keep it.
std::vector<TextRun> planForEngine(const std::u16string& text);

}  // namespace computer::gnome
