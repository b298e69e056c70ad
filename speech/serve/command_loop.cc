#include "speech/serve/command_loop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/json_nesting.h"
#include "speech/capability.h"
#include "speech/serve/failure.h"
#include "speech/permissions.h"
#include "speech/platform/platform.h"

namespace speech {

namespace {

// Deepest nesting of arrays and objects a line may have; deeper lines are malformed, so
// no request can exhaust the stack of the parser or of the value's destruction.
constexpr int MAX_DEPTH = 256;

// How long "quit" waits for the lines before it to be handled (the handler may be stuck
// writing to a host that stopped reading).
constexpr auto QUIT_GRACE = std::chrono::milliseconds(300);
// How long a start whose permissions were granted waits for the command handler to
// catch up with the input, so that a stop or cancel already written applies to it.
constexpr auto CATCH_UP_LIMIT = std::chrono::milliseconds(200);

// The command's "locale" when it is a string, else the default.
std::string localeOf(const Json& command, const std::string& defaultLocale) {
  auto it = command.find("locale");
  if (it != command.end() && it->is_string()) return it->get<std::string>();
  return defaultLocale;
}

void startCommand(const std::string& locale, CommandState& state) {
  // The locale becomes the default before any check, even when the checks fail.
  state.defaultLocale = locale;
  if (std::optional<Failure> failure = SpeechSession::preflight(locale)) {
    emitError(failure->code, failure->message);
    return;
  }
  // The start waits in line on the main queue from now on, so that a stop or cancel
  // read after it, queued after this block, applies to it.
  const uint64_t ticket = ++state.startsRead;
  platform::mainQueueAsync([pending = state.pending, ticket, locale] {
    startRead(*pending, ticket, locale);
  });
  ensureAuthorized([session = state.session, pending = state.pending, reading = state.reading,
                    ticket](bool granted) {
    // A stop or cancel that the host wrote before the answer came applies to this start,
    // even when the handler has not reached it yet: let it catch up first.
    if (reading) waitUntilCaughtUp(*reading, CATCH_UP_LIMIT);
    // A refusal has been written already; the answer still takes the start out of line.
    platform::mainQueueAsync([session, pending, ticket, granted] {
      startAnswered(*pending, *session, ticket, granted);
    });
  });
}

bool isQuit(std::string_view line) {
  std::optional<Json> command = parseCommand(line);
  return command && (*command)["cmd"] == "quit";
}

// The command handler thread: handles the lines in the order read.
void handleLines(ReadAhead& ahead, CommandState& state) {
  while (std::optional<std::string> line = nextLine(ahead))
    if (handleLine(*line, state) == LineOutcome::quit) quitProcess();
  platform::mainQueueAsync([session = state.session, pending = state.pending] {
    cancelRead(*pending, *session);
    exitProcess(0);
  });
  handlerFinished(ahead);
}

}  // namespace

std::optional<Json> parseCommand(std::string_view line) {
  // A NUL byte is never valid JSON, but the parser would take it for the end of input.
  if (line.empty() || line.find('\0') != std::string_view::npos ||
      kestrovan::nestsTooDeep(line, MAX_DEPTH))
    return std::nullopt;
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // parse errors are discarded values
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return std::nullopt;
  return value;
}

LineOutcome handleLine(std::string_view line, CommandState& state) {
  std::optional<Json> command = parseCommand(line);
  if (!command) return LineOutcome::next;
  const std::string cmd = (*command)["cmd"].get<std::string>();
  if (cmd == "probe") {
    emit(capabilityPayload(localeOf(*command, state.defaultLocale)));
  } else if (cmd == "start") {
    startCommand(localeOf(*command, state.defaultLocale), state);
  } else if (cmd == "stop") {
    platform::mainQueueAsync([session = state.session, pending = state.pending] {
      stopRead(*pending, *session);
    });
  } else if (cmd == "cancel") {
    platform::mainQueueAsync([session = state.session, pending = state.pending] {
      cancelRead(*pending, *session);
    });
  } else if (cmd == "quit") {
    return LineOutcome::quit;
  } else {
    Failure failure = badCommand(cmd);
    emitError(failure.code, failure.message);
  }
  return LineOutcome::next;
}

void readCommands(std::FILE* in, CommandState& state) {
  state.reading = std::make_shared<ReadAhead>();
  std::thread([&state] { handleLines(*state.reading, state); }).detach();
  if (readLines(::fileno(in), *state.reading, isQuit) == ReadEnd::quit) {
    // The handler ends the process when it reaches the quit; if it is stuck writing to
    // a host that stopped reading, this thread does.
    std::this_thread::sleep_for(QUIT_GRACE);
    quitProcess();
  }
}

}  // namespace speech
