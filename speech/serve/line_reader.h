// Request lines read ahead of the command handler, so that reading never waits for output
// and "quit" is seen at once. One reading thread fills it, one handler thread drains it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace speech {

struct ReadAhead {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;  // read, not yet handled, oldest first
  size_t bytes = 0;               // what the queued lines cost
  bool readerIdle = false;        // the reader found nothing more to read and waits
  bool handlerIdle = false;       // the handler has handled every line and waits
  bool ended = false;             // the input has ended; no line will be added
  bool handlerDone = false;       // the handler has taken every line and acted on the end
  std::thread::id handler;        // the handler thread, once it has asked for a line
};

enum class ReadEnd { endOfInput, quit };

// Reading thread: reads `fd` to its end and queues its lines without their terminators
// (a line feed, or a carriage return and a line feed; the last line needs none). Every
// line of one read is queued at once, so the lines of one write reach the handler
// together. Returns at the end of input, or right after queueing a line that `isQuit`
// accepts: nothing after it is read.
ReadEnd readLines(int fd, ReadAhead& ahead, const std::function<bool(std::string_view)>& isQuit);

// Handler thread: the next line, waiting for it; nullopt once the input has ended and
// every line has been taken.
std::optional<std::string> nextLine(ReadAhead& ahead);

// Handler thread: it has acted on the end of the input and takes no more lines.
void handlerFinished(ReadAhead& ahead);

// Any thread but the handler: waits until every line that could be read by now has been
// handled (reader and handler both idle, or the input ended and the handler finished),
// or at most `limit`, so that a handler stuck on output cannot hold the caller for long.
void waitUntilCaughtUp(ReadAhead& ahead, std::chrono::milliseconds limit);

}  // namespace speech
