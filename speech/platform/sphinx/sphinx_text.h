// Turns a decoder hypothesis into the text a user reads: words separated by single
// spaces, without the decoder's filler and silence tokens. Pure; any thread.
#pragma once

#include <string>

namespace speech::platform {

// "<s> go [NOISE] forward(2) ++UM++ </s>" gives "go forward".
std::string formatHypothesis(const std::string& hypothesis);

// Joins two pieces of text with one space, leaving out empty pieces.
std::string joinText(const std::string& first, const std::string& second);

}  // namespace speech::platform
