// kestrovan-speech: the capability report with --probe; otherwise commands on standard
// input, events on standard output, the main queue on the main thread.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/arguments.h"
#include "speech/capability.h"
#include "speech/serve/command_loop.h"
#include "speech/serve/event_line.h"
#include "speech/platform/platform.h"
#include "speech/session.h"

namespace {

using kestrovan::hasArgument;

// The --help text: the modes, then the commands a command line can name.
constexpr const char* HELP =
    "usage: kestrovan-speech [--probe | --version | --help]\n"
    "\n"
    "modes:\n"
    "  (none)     read JSON commands on standard input, write JSON events on standard output\n"
    "  --probe    write one capability report for en-US\n"
    "  --version  write the program name and protocol version\n"
    "  --help     write this text\n"
    "\n"
    "commands, one per line: {\"cmd\":CMD,\"locale\":\"en-US\"}\n"
    "  probe   report what recognition the machine offers for a locale\n"
    "  start   listen to the microphone: ready, then partial and final transcripts\n"
    "  stop    finish listening: the final transcript, then stopped\n"
    "  cancel  drop the run at once: stopped\n"
    "  quit    end the program at once\n"
    "\n"
    "Every command and event is described in kestrovan-speech(1).\n";

// Writes `text` to standard output for the informational modes; their exit status.
int writeText(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace speech;
  // The informational modes read nothing and start nothing.
  if (hasArgument(argc, argv, "--help")) return writeText(HELP);
  if (hasArgument(argc, argv, "--version")) return writeText("kestrovan-speech 1\n");
  // A host that stops reading must not end the process; failed writes are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  // Nothing is ever written to standard error: libraries that log there (the audio
  // client in unusual setups) write into /dev/null instead.
  if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
    ::dup2(devnull, STDERR_FILENO);
    if (devnull != STDERR_FILENO) ::close(devnull);
  }
  // `stdoutQueue` exists from the start; then the session, then the default locale. The
  // state lives for the whole process: main never returns, every end is exitProcess.
  static CommandState& state = *new CommandState{std::make_shared<SpeechSession>(), "en-US"};

  if (hasArgument(argc, argv, "--probe")) {
    emit(capabilityPayload(state.defaultLocale));
    exitProcess(0);
  }

  std::thread([] { readCommands(stdin, state); }).detach();
  platform::runMainQueue();
}
