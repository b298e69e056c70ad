// SPDX-License-Identifier: MIT
// Test helper: colour functions for the image tests, each standing for a kind of screen
// content (flat, gradient, noise, text, skewed steps). Header-only, pure functions.
#pragma once

#include <cstdint>

#include "tests/support/test_image.h"

namespace testing_support {

// A well-spread hash of a position, the seed of every noisy picture.
inline uint32_t mix(int64_t x, int64_t y) {
  uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ 0x9e3779b9u;
  v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
  return v;
}

inline Rgb noise(int64_t x, int64_t y) {
  uint32_t v = mix(x, y);
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

// Dark glyphs on a light page: a few glyph shapes repeated along lines, blank lines between.
inline Rgb text(int64_t x, int64_t y) {
  int64_t line = y / 16, inLine = y % 16, cell = x / 7, inCell = x % 7;
  if (inLine >= 11 || inCell >= 6) return {250, 250, 245};
  uint32_t glyph = mix(cell * 3 + line, line) % 5;
  bool ink = (mix(int64_t(glyph), inLine * 7 + inCell) & 3) == 0;
  return ink ? Rgb{30, 30, 40} : Rgb{250, 250, 245};
}

// Channel steps whose sizes are far from equally likely (1 in 2 zero, 1 in 4 one, ...),
// so that a block's plain Huffman code would be deeper than deflate allows.
inline Rgb skewed(int64_t x, int64_t y) {
  auto step = [&](int c) { return uint8_t(__builtin_ctz(mix(x * 3 + c, y) | 0x80000000u) * 7); };
  return {step(0), step(1), step(2)};
}

struct Picture {
  const char* name;
  Colour colour;
};

// Grain that repeats from row to row 301 pixels further on, each row a little brighter
// or darker than the last (as a dithered gradient is).
inline Rgb texture(int64_t x, int64_t y) {
  int grain = int(mix((x + 301 * y) % 1009, 7) % 9), shade = int(mix(y, 3) % 5);
  return {uint8_t(40 + grain + shade), uint8_t(120 + grain + shade), uint8_t(200 + grain - shade)};
}

inline const Picture PICTURES[] = {
    {"flat", [](int64_t, int64_t) { return Rgb{40, 90, 200}; }},
    {"gradient", [](int64_t x, int64_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x + y)}; }},
    {"noise", noise},
    {"text", text},
    {"skewed", skewed},
};

}  // namespace testing_support
