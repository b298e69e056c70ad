// SPDX-License-Identifier: MIT
// The code points that typing one chunk of text presses keys for, shared by the backends.
// Pure, any thread: surrogate pairs joined, unpaired halves dropped, CR LF one line break.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace computer::platform {

inline std::vector<char32_t> typedCodePoints(const std::u16string& text) {
  std::vector<char32_t> points;
  points.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      continue;
    }
    // A carriage return before a line feed is one line break.
    if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    points.push_back(cp);
  }
  return points;
}

// Appends a code point (one of typedCodePoints': no surrogate halves) as UTF-8.
inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The keysym of the key that types a control character: Return for a line break, Tab,
// BackSpace, Escape and Delete. 0 for the other control characters, surrogate halves
// and values past Unicode, which no key types; nullopt for a printable character.
inline std::optional<uint32_t> controlKeysym(char32_t cp) {
  switch (cp) {
    case U'\n': case U'\r': return 0xFF0D;  // Return
    case U'\t': return 0xFF09;              // Tab
    case 0x08: return 0xFF08;               // BackSpace
    case 0x1B: return 0xFF1B;               // Escape
    case 0x7F: return 0xFFFF;               // Delete
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return std::nullopt;
}

}  // namespace computer::platform
