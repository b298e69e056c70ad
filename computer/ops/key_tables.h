// The modifier words of the "key" op and their flag masks; the key names themselves are
// the seam's one key table (platform/keys.h). Compile-time constants, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "computer/platform/keys.h"

namespace computer {

using platform::CHORD_KEYCODES;
using platform::KEYCODES;
using platform::lookupKey;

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

// The mask of a modifier word, exact comparison.
constexpr std::optional<uint64_t> modifierMask(std::string_view word) {
  for (const ModifierWord& m : MODIFIERS)
    if (m.word == word) return m.mask;
  return std::nullopt;
}

}  // namespace computer
