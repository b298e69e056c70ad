#include "speech/command_loop.h"

#include <cstdlib>
#include <stdio.h>

#include "speech/capability.h"
#include "speech/failure.h"
#include "speech/permissions.h"
#include "speech/platform/platform.h"

namespace speech {

namespace {

// Deepest nesting of arrays and objects a line may have; deeper lines are malformed, so
// no request can exhaust the stack of the parser or of the value's destruction.
constexpr int MAX_DEPTH = 256;

bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// One line of `in` without its terminator (line feed, or carriage return and line
// feed); nullopt at the end of input.
std::optional<std::string> readLine(std::FILE* in) {
  char* raw = nullptr;
  size_t capacity = 0;
  ssize_t n = ::getline(&raw, &capacity, in);
  if (n < 0) {
    std::free(raw);
    return std::nullopt;
  }
  std::string line(raw, static_cast<size_t>(n));
  std::free(raw);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return line;
}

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
  ensureAuthorized([session = state.session, locale](bool granted) {
    if (!granted) return;  // the refusal has been written already
    platform::mainQueueAsync([session, locale] { session->start(locale); });
  });
}

}  // namespace

std::optional<Json> parseCommand(std::string_view line) {
  // A NUL byte is never valid JSON, but the parser would take it for the end of input.
  if (line.empty() || line.find('\0') != std::string_view::npos || nestsTooDeep(line))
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
    platform::mainQueueAsync([session = state.session] { session->stop(); });
  } else if (cmd == "cancel") {
    platform::mainQueueAsync([session = state.session] { session->cancel(); });
  } else if (cmd == "quit") {
    return LineOutcome::quit;
  } else {
    Failure failure = badCommand(cmd);
    emitError(failure.code, failure.message);
  }
  return LineOutcome::next;
}

void readCommands(std::FILE* in, CommandState& state) {
  while (std::optional<std::string> line = readLine(in)) {
    if (handleLine(*line, state) == LineOutcome::quit) exitProcess(0);
  }
  platform::mainQueueAsync([session = state.session] {
    session->cancel();
    exitProcess(0);
  });
}

}  // namespace speech
