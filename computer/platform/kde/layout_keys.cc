// SPDX-License-Identifier: MIT
// The table is made by asking xkbcommon, for each combination of modifier keys, what
// every key of the layout types while they are held: the same state machine the
// compositor runs on our key presses, so dead ends (a level the modifiers do not reach)
// never enter the table.
#include "computer/platform/kde/layout_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <memory>

namespace computer::kde {

namespace {

// Linux key codes are XKB key codes less 8.
constexpr uint32_t XKB_OFFSET = 8;

// A keymap that does not compile is an answer, not news for standard error.
void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

struct Context {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  Context() {
    if (context) xkb_context_set_log_fn(context, quiet);
  }
  ~Context() { xkb_context_unref(context); }
};

struct Keymap {
  xkb_keymap* keymap = nullptr;
  ~Keymap() { xkb_keymap_unref(keymap); }
};

struct State {
  xkb_state* state = nullptr;
  ~State() { xkb_state_unref(state); }
};

// The first key that types `keysym` at the first level of the layout.
std::optional<xkb_keycode_t> findKeysym(xkb_keymap* keymap, xkb_layout_index_t layout,
                                        xkb_keysym_t keysym) {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = min; code <= max; ++code) {
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == keysym) return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LayoutKeys> LayoutKeys::fromKeymap(const std::string& text, uint32_t layout) {
  Context context;
  if (!context.context) return std::nullopt;
  Keymap keymap{xkb_keymap_new_from_buffer(context.context, text.data(), text.size(),
                                           XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS)};
  if (!keymap.keymap) return std::nullopt;
  if (layout >= xkb_keymap_num_layouts(keymap.keymap)) layout = 0;

  LayoutKeys keys;
  std::optional<xkb_keycode_t> shift = findKeysym(keymap.keymap, layout, XKB_KEY_Shift_L);
  std::optional<xkb_keycode_t> level3 =
      findKeysym(keymap.keymap, layout, XKB_KEY_ISO_Level3_Shift);
  std::optional<xkb_keycode_t> control = findKeysym(keymap.keymap, layout, XKB_KEY_Control_L);
  if (shift) keys.shift_ = *shift - XKB_OFFSET;
  if (control) keys.control_ = *control - XKB_OFFSET;

  std::vector<std::vector<xkb_keycode_t>> combinations = {{}};
  if (shift) combinations.push_back({*shift});
  if (level3) combinations.push_back({*level3});
  if (shift && level3) combinations.push_back({*shift, *level3});

  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap.keymap);
  const xkb_keycode_t max = xkb_keymap_max_keycode(keymap.keymap);
  for (const auto& held : combinations) {
    State state{xkb_state_new(keymap.keymap)};
    if (!state.state) return std::nullopt;
    xkb_state_update_mask(state.state, 0, 0, 0, 0, 0, layout);
    for (xkb_keycode_t code : held) xkb_state_update_key(state.state, code, XKB_KEY_DOWN);
    std::vector<uint32_t> modifiers;
    for (xkb_keycode_t code : held) modifiers.push_back(code - XKB_OFFSET);
    for (xkb_keycode_t code = min; code <= max; ++code) {
      if (code - XKB_OFFSET > 0xffff) break;
      xkb_keysym_t sym = xkb_state_key_get_one_sym(state.state, code);
      if (sym == XKB_KEY_NoSymbol) continue;
      if (held.empty() && !keys.plainKeysyms_.count(sym))
        keys.plainKeysyms_[sym] = code - XKB_OFFSET;
      char32_t point = xkb_keysym_to_utf32(sym);
      if (point == 0) continue;
      if (sym == XKB_KEY_KP_Enter || (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_9))
        continue;  // keypad keys depend on Num Lock
      keys.strokes_.try_emplace(point, Stroke{modifiers, code - XKB_OFFSET});
    }
  }
  // Line breaks are the Return key, whatever character it reports.
  if (auto ret = keys.keyOfKeysym(XKB_KEY_Return)) {
    keys.strokes_[U'\n'] = Stroke{{}, *ret};
    keys.strokes_[U'\r'] = Stroke{{}, *ret};
  }
  return keys;
}

std::optional<Stroke> LayoutKeys::strokeFor(char32_t codePoint) const {
  auto found = strokes_.find(codePoint);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> LayoutKeys::keyOfKeysym(uint32_t keysym) const {
  auto found = plainKeysyms_.find(keysym);
  if (found == plainKeysyms_.end()) return std::nullopt;
  return found->second;
}

}  // namespace computer::kde
