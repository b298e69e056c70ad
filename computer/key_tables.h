// The constant key tables of the "key" op: names of non-character keys, the characters
// a chord may end in, and the modifier words with their flag masks. Compile-time
// constants, read from any thread; the codes are US ANSI virtual key codes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "computer/platform/platform.h"

namespace computer {

struct KeyName {
  std::string_view name;
  uint16_t code;
};

// Non-character keys by lower-case name (29 entries).
inline constexpr std::array<KeyName, 29> KEYCODES{{
    {"return", 36},   {"enter", 36},   {"tab", 48},       {"space", 49},
    {"delete", 51},   {"backspace", 51}, {"escape", 53},  {"esc", 53},
    {"forwarddelete", 117}, {"left", 123}, {"right", 124}, {"down", 125},
    {"up", 126},      {"home", 115},   {"end", 119},      {"pageup", 116},
    {"pagedown", 121}, {"f1", 122},    {"f2", 120},       {"f3", 99},
    {"f4", 118},      {"f5", 96},      {"f6", 97},        {"f7", 98},
    {"f8", 100},      {"f9", 101},     {"f10", 109},      {"f11", 103},
    {"f12", 111},
}};

// One lower-case character: letters, digits and eleven punctuation keys (47 entries).
inline constexpr std::array<KeyName, 47> CHORD_KEYCODES{{
    {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},
    {"h", 4},  {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45},
    {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15}, {"s", 1},  {"t", 17}, {"u", 32},
    {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},
    {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22},
    {"7", 26}, {"8", 28}, {"9", 25},
    {",", 43}, {".", 47}, {"/", 44}, {";", 41}, {"'", 39}, {"-", 27}, {"=", 24},
    {"[", 33}, {"]", 30}, {"\\", 42}, {"`", 50},
}};

// Modifier flag masks of key events.
inline constexpr uint64_t FLAG_COMMAND = platform::KEY_FLAG_COMMAND;
inline constexpr uint64_t FLAG_CONTROL = platform::KEY_FLAG_CONTROL;
inline constexpr uint64_t FLAG_ALTERNATE = platform::KEY_FLAG_ALTERNATE;
inline constexpr uint64_t FLAG_SHIFT = platform::KEY_FLAG_SHIFT;
inline constexpr uint64_t FLAG_SECONDARY_FN = platform::KEY_FLAG_SECONDARY_FN;

struct ModifierWord {
  std::string_view word;
  uint64_t mask;
};

// The modifier words of a chord (twelve words, five masks).
inline constexpr std::array<ModifierWord, 12> MODIFIERS{{
    {"cmd", FLAG_COMMAND},   {"command", FLAG_COMMAND}, {"meta", FLAG_COMMAND},
    {"super", FLAG_COMMAND}, {"ctrl", FLAG_CONTROL},    {"control", FLAG_CONTROL},
    {"alt", FLAG_ALTERNATE}, {"option", FLAG_ALTERNATE}, {"opt", FLAG_ALTERNATE},
    {"shift", FLAG_SHIFT},   {"fn", FLAG_SECONDARY_FN}, {"function", FLAG_SECONDARY_FN},
}};

// The code of `name` in `table`, exact comparison.
template <size_t N>
constexpr std::optional<uint16_t> lookupKey(const std::array<KeyName, N>& table,
                                            std::string_view name) {
  for (const KeyName& k : table)
    if (k.name == name) return k.code;
  return std::nullopt;
}

// The mask of a modifier word, exact comparison.
constexpr std::optional<uint64_t> modifierMask(std::string_view word) {
  for (const ModifierWord& m : MODIFIERS)
    if (m.word == word) return m.mask;
  return std::nullopt;
}

}  // namespace computer
