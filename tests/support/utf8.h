// SPDX-License-Identifier: MIT
// Test helper: the UTF-8 bytes of one Unicode code point, for building and reading
// typed text, by the helper's own encoder. Header-only; any thread.
#pragma once

#include <string>

#include "computer/platform/typed_text.h"

namespace testing_support {

inline std::string utf8(char32_t cp) {
  std::string out;
  computer::platform::appendUtf8(out, cp);
  return out;
}

}  // namespace testing_support
