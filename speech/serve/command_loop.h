// The command reader: turns request lines into commands and hands each to its thread.
// Reader threads; the session and the waiting starts are shared with the main queue.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/serve/event_line.h"
#include "speech/serve/line_reader.h"
#include "speech/serve/pending_starts.h"
#include "speech/session.h"

namespace speech {

// The process-wide values the reader works with.
struct CommandState {
  std::shared_ptr<SpeechSession> session;
  std::string defaultLocale = "en-US";  // the command handler's own
  // Starts waiting for their permission answers; touched on the main queue only.
  std::shared_ptr<PendingStarts> pending = std::make_shared<PendingStarts>();
  uint64_t startsRead = 0;  // numbers the starts; the command handler's own
  // The input read ahead of the handler; set by readCommands, absent when lines are
  // handed to handleLine directly.
  std::shared_ptr<ReadAhead> reading = nullptr;
};

// The command object of a line, or nullopt for a malformed line (empty, not JSON,
// nested absurdly deep, not an object, no string "cmd"). Lines are not trimmed.
std::optional<Json> parseCommand(std::string_view line);

enum class LineOutcome { next, quit };

// Performs one request line: probe, start (preflight, then permissions, then the start
// queued on the main queue), stop and cancel (queued), bad commands; "quit" is left to
// the caller.
LineOutcome handleLine(std::string_view line, CommandState& state);

// Reads `in` (its file descriptor, unbuffered) to its end on the calling thread and hands
// the lines, in order, to a command handler thread of its own, so that reading never
// waits for output. "quit" ends the process with status 0 once the lines before it are
// handled, or after a moment when output is stuck on a host that stopped reading; at the
// end of input one block is queued on the main queue that cancels, writes "stopped" and
// exits 0. `state` must outlive the process.
void readCommands(std::FILE* in, CommandState& state);

}  // namespace speech
