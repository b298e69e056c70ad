// A check both helpers make before parsing a line: whether its arrays and objects nest
// deeper than the reader allows, so that deep input is refused instead of recursed into.
// Pure, any thread; the text is only read.
#pragma once

#include <string_view>

namespace kestrovan {

// True when arrays and objects outside strings nest deeper than `maxDepth`.
bool nestsTooDeep(std::string_view text, int maxDepth);

}  // namespace kestrovan
