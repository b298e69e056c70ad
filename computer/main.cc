// kestrovan-computer: chooses its mode from the arguments and serves the host.
#include <cstdio>
#include <cstring>

#include "computer/grants.h"
#include "computer/request_loop.h"
#include "computer/response.h"

namespace {

bool hasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], wanted) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace computer;
  if (hasArgument(argc, argv, "--version")) {
    std::fputs("kestrovan-computer 1\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  if (hasArgument(argc, argv, "--grants")) {
    grantsMode(hasArgument(argc, argv, "--prompt"));
    return 0;
  }
  if (hasArgument(argc, argv, "--serve")) {
    serve(stdin);
    return 0;
  }
  note("usage: kestrovan-computer --serve | --grants [--prompt] | --version");
  return 2;
}
