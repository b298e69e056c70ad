// SPDX-License-Identifier: MIT
// The code points that typing one chunk of text presses keys for, shared by the backends.
// Pure, any thread: surrogate pairs joined, unpaired halves dropped, CR LF one line break.
#pragma once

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

}  // namespace computer::platform
