// Test data: texts of every script that the typing cases send, and what a client
// receives for them. Header-only constants and a pure function.
#pragma once

#include <string>

namespace testing_support {

// Symbols, accented Latin, arrows and control characters (CR LF among them), CJK,
// emoji sequences, combining marks.
inline const std::string MIXED_TEXTS[] = {
    "Hello, World! 0123456789 ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./",
    "caf\u00e9 na\u00efve \u00df \u00c5ngstr\u00f6m \u0153 \u011f \u00d1and\u00fa",
    "\u2190\u2191\u2192\u2193 line\nnext\ttab\r\nwindows line",
    "\u65e5\u672c\u8a9e \u4e2d\u6587 \ud55c\uad6d\uc5b4",
    "\U0001F600 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7 "
    "\u2764\uFE0F \U0001F44D\U0001F3FD",
    "e\u0301 a\u0308\u0304 \u0915\u094D\u0937 o\u0302\u0323",
};

// What a client receives for typed text: CR LF is one Return.
inline std::string expectedText(const std::string& sent) {
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i)
    if (!(sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n')) out += sent[i];
  return out;
}

}  // namespace testing_support
