// kestrovan-computer: chooses its mode from the arguments and serves the host.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/arguments.h"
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

// A capture's large buffers (filtered rows, compressed bands, scaled pixels, the answer's
// text) are freed at the end of each request. Handed back to the system, they would
// come back as fresh zeroed pages at the next capture: a page fault per 4 KiB, which
// cost more than the compression of a 4K screen. The allocator keeps them instead, up to
// KEPT_FREE_BYTES; blocks beyond MAPPED_BYTES (targets far above screen sizes) still
// get memory of their own and return it at once.
constexpr int MAPPED_BYTES = 64 << 20;
constexpr int KEPT_FREE_BYTES = 192 << 20;

void keepFreedBuffers() {
  mallopt(M_MMAP_THRESHOLD, MAPPED_BYTES);
  mallopt(M_TRIM_THRESHOLD, KEPT_FREE_BYTES);
}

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
    keepFreedBuffers();
    widenAnswerPipe();
    std::unique_ptr<platform::Backend> backend = openDesktop();
    serve(*backend, stdin);
    backend->close();
    return 0;
  }
  note("usage: kestrovan-computer --serve | --grants [--prompt] | --version");
  return 2;
}
