// The command line of both helpers: whether a switch was given. Main thread, at start;
// the arguments belong to the caller.
#pragma once

#include <cstring>

namespace kestrovan {

// Whether `wanted` is one of the arguments after the program name, exactly.
inline bool hasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], wanted) == 0) return true;
  return false;
}

}  // namespace kestrovan
