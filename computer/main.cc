// SPDX-License-Identifier: MIT
// kestrovan-computer: chooses its mode from the arguments and serves the host.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/arguments.h"
#include "common/freed_memory.h"
#include "computer/ops/grants.h"
#include "computer/platform/backend_choice.h"
#include "computer/serve/request_loop.h"
#include "computer/serve/response.h"
#include "computer/serve/stop_signals.h"

namespace {

using kestrovan::hasArgument;

// The --help text: the modes, then the ops a request line can name.
constexpr const char* HELP =
    "usage: kestrovan-computer --serve | --grants [--prompt] | --version | --help\n"
    "\n"
    "modes:\n"
    "  --serve             answer JSON request lines on standard input, one line each\n"
    "  --grants [--prompt] write one line with the permissions and the displays\n"
    "  --version           write the program name and protocol version\n"
    "  --help              write this text\n"
    "\n"
    "ops, one request per line: {\"id\":ANY,\"op\":OP,...}\n"
    "  displays  list the active displays\n"
    "  grants    report screen recording, accessibility and secure input\n"
    "  capture   capture a display as a Base64 PNG, optionally scaled, with a preview\n"
    "  pointer   move, click, double_click, drag or scroll at a display's pixels\n"
    "  key       type text, or press one key chord such as cmd+shift+t\n"
    "\n"
    "Every request key and answer is described in kestrovan-computer(1).\n";

// An answer line is often hundreds of kilobytes. Through a pipe of the usual 64 KiB
// it goes in pieces, the helper and the host waking each other for every one; a pipe
// of a megabyte takes most answers whole. Not a pipe, or the system refuses: unchanged.
constexpr int ANSWER_PIPE_BYTES = 1 << 20;

void widenAnswerPipe() {
  int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size > 0 && size < ANSWER_PIPE_BYTES) fcntl(STDOUT_FILENO, F_SETPIPE_SZ, ANSWER_PIPE_BYTES);
}

// The backend of the desktop the helper runs in, opened.
std::unique_ptr<computer::platform::Backend> openDesktop() {
  using namespace computer::platform;
  const Candidate* chosen = chooseBackend(desktopCandidates(), processEnvironment);
  std::unique_ptr<Backend> backend = chosen->make();
  backend->open();
  return backend;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace computer;
  // Asking for help is not a usage error: the text goes to standard output.
  if (hasArgument(argc, argv, "--help")) {
    std::fputs(HELP, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (hasArgument(argc, argv, "--version")) {
    std::fputs("kestrovan-computer 1\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  if (hasArgument(argc, argv, "--grants")) {
    std::unique_ptr<platform::Backend> backend = openDesktop();
    grantsMode(*backend, hasArgument(argc, argv, "--prompt"));
    backend->close();
    return 0;
  }
  if (hasArgument(argc, argv, "--serve")) {
    installStopSignals();
    kestrovan::keepFreedMemory();
    widenAnswerPipe();
    std::unique_ptr<platform::Backend> backend = openDesktop();
    serve(*backend, stdin);
    backend->close();
    return 0;
  }
  note("usage: kestrovan-computer --serve | --grants [--prompt] | --version");
  return 2;
}
