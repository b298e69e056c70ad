// The command reader: turns request lines into commands and hands each to its thread.
// Reader thread; the session is shared with the main queue, the default locale is its own.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/event_line.h"
#include "speech/session.h"

namespace speech {

// The process-wide values the reader works with.
struct CommandState {
  std::shared_ptr<SpeechSession> session;
  std::string defaultLocale = "en-US";
};

// The command object of a line, or nullopt for a malformed line (empty, not JSON,
// nested absurdly deep, not an object, no string "cmd"). Lines are not trimmed.
std::optional<Json> parseCommand(std::string_view line);

enum class LineOutcome { next, quit };

// Performs one request line: probe, start (preflight, then permissions, then the start
// queued on the main queue), stop and cancel (queued), bad commands; "quit" is left to
// the caller.
LineOutcome handleLine(std::string_view line, CommandState& state);

// Reads `in` to its end. "quit" ends the process at once with status 0; at the end of
// input one block is queued on the main queue that cancels, writes "stopped" and exits 0.
void readCommands(std::FILE* in, CommandState& state);

}  // namespace speech
