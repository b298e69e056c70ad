// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input_plan.h"

#include <xkbcommon/xkbcommon.h>

#include "computer/platform/typed_text.h"
#include "computer/platform/wayland/wayland_keymap.h"

namespace computer::gnome {

namespace {

bool isNonCharacter(char32_t cp) {
  return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::set<uint32_t> typeableKeysyms(xkb_keymap* keymap, uint32_t layout) {
  std::set<uint32_t> out;
  xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = min; key <= max; ++key) {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
    if (layouts == 0) continue;
    // A key with fewer layouts than the keymap repeats its last one (xkb's clamping).
    xkb_layout_index_t l = layout < layouts ? layout : layouts - 1;
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, l);
    for (xkb_level_index_t level = 0; level < levels && level < 2; ++level) {
      const xkb_keysym_t* syms = nullptr;
      int n = xkb_keymap_key_get_syms_by_level(keymap, key, l, level, &syms);
      if (n == 1 && syms[0] != XKB_KEY_NoSymbol) out.insert(syms[0]);
    }
  }
  return out;
}

std::set<uint32_t> typeableInEveryLayout(xkb_keymap* keymap) {
  std::set<uint32_t> common = typeableKeysyms(keymap, 0);
  for (xkb_layout_index_t l = 1; l < xkb_keymap_num_layouts(keymap); ++l) {
    std::set<uint32_t> other = typeableKeysyms(keymap, l);
    std::erase_if(common, [&](uint32_t sym) { return !other.count(sym); });
  }
  return common;
}

std::vector<TextRun> planText(const std::u16string& text, const std::set<uint32_t>& layout) {
  std::vector<TextRun> runs;
  auto runOf = [&](TextRun::Kind kind) -> TextRun& {
    if (runs.empty() || runs.back().kind != kind) runs.push_back(TextRun{kind, {}, {}});
    return runs.back();
  };
  for (char32_t cp : platform::typedCodePoints(text)) {
    if (cp > 0x10FFFF || isNonCharacter(cp)) continue;
    uint32_t keysym = wayland::keysymOfCodePoint(cp);
    if (keysym != 0 && layout.count(keysym)) {
      TextRun& run = runOf(TextRun::Kind::Keysyms);
      run.keysyms.push_back(keysym);
      platform::appendUtf8(run.utf8, cp == U'\r' ? U'\n' : cp);
    } else if (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0)) {
      platform::appendUtf8(runOf(TextRun::Kind::Engine).utf8, cp);
    }
  }
  return runs;
}

std::vector<TextRun> planForEngine(const std::u16string& text) {
  std::vector<TextRun> runs;
  auto runOf = [&](TextRun::Kind kind) -> TextRun& {
    if (runs.empty() || runs.back().kind != kind) runs.push_back(TextRun{kind, {}, {}});
    return runs.back();
  };
  for (char32_t cp : platform::typedCodePoints(text)) {
    if (cp > 0x10FFFF || isNonCharacter(cp)) continue;
    if (cp == 0x08 || cp == 0x1B || cp == 0x7F) {
      TextRun& run = runOf(TextRun::Kind::Keysyms);
      run.keysyms.push_back(wayland::keysymOfCodePoint(cp));
      platform::appendUtf8(run.utf8, cp);
    } else if (cp == U'\n' || cp == U'\r' || cp == U'\t' ||
               (cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0))) {
      platform::appendUtf8(runOf(TextRun::Kind::Engine).utf8, cp == U'\r' ? U'\n' : cp);
    }
  }
  return runs;
}

}  // namespace computer::gnome
