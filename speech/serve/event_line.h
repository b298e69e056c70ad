// Event lines of the speech helper: one compact JSON object per line, written whole and
// flushed under the serial output queue `stdoutQueue`. Any thread; the queue owns the sink.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace speech {

using Json = nlohmann::json;

// The serial output queue: every event line is written under its lock, so lines from
// different threads never interleave and each is complete and flushed before the next.
struct OutputQueue {
  std::timed_mutex lock;  // timed, so that "quit" never waits on a host that stopped reading
  std::FILE* sink = nullptr;  // standard output when null; tests point it elsewhere
};

extern OutputQueue stdoutQueue;

// The compact one-line text of `event` without the line feed; nullopt when it cannot
// be serialised (a string that is not UTF-8).
std::optional<std::string> eventText(const Json& event);

// Writes `event` and a line feed through `stdoutQueue` and flushes; returns once the
// line is out. An event that cannot be serialised is dropped without a word.
void emit(const Json& event);

// Emits {"type":"error","code":code,"message":message}.
void emitError(const std::string& code, const std::string& message);

// Ends the process with `status` from any thread: waits for a line being written,
// flushes, and leaves without running destructors under the other threads.
[[noreturn]] void exitProcess(int status);

// Ends the process with status 0 from any thread, at once, whatever the output is doing:
// a line being written gets a moment to reach the pipe whole, but a writer blocked on a
// host that stopped reading cannot hold the exit.
[[noreturn]] void quitProcess();

}  // namespace speech
