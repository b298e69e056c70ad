#include "speech/serve/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace speech {

namespace {

// At most this many bytes of lines wait for the handler; beyond it reading pauses, so a
// host that floods the input cannot exhaust memory.
constexpr size_t MAX_READ_AHEAD = 16 << 20;
// What a queued line costs beyond its text.
constexpr size_t LINE_OVERHEAD = 64;
constexpr size_t READ_SIZE = 64 << 10;

std::string withoutTerminator(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Queues `lines` at once; true when one of them was a quit (queued last).
bool queueLines(ReadAhead& ahead, std::vector<std::string>& lines,
                const std::function<bool(std::string_view)>& isQuit) {
  bool quit = false;
  {
    std::unique_lock<std::mutex> hold(ahead.lock);
    for (std::string& line : lines) {
      quit = isQuit(line);
      // "quit" never waits for room.
      if (!quit)
        ahead.changed.wait(hold, [&] { return ahead.bytes < MAX_READ_AHEAD; });
      ahead.bytes += line.size() + LINE_OVERHEAD;
      ahead.lines.push_back(std::move(line));
      if (quit) break;
    }
  }
  lines.clear();
  ahead.changed.notify_all();
  return quit;
}

void setReaderIdle(ReadAhead& ahead, bool idle) {
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.readerIdle = idle;
  }
  ahead.changed.notify_all();
}

}  // namespace

ReadEnd readLines(int fd, ReadAhead& ahead, const std::function<bool(std::string_view)>& isQuit) {
  std::string partial;
  std::vector<std::string> lines;
  std::vector<char> buffer(READ_SIZE);
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 0) {
      setReaderIdle(ahead, true);
      while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
      }
      setReaderIdle(ahead, false);
    }
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buffer[i] != '\n') continue;
      partial.append(buffer.data() + start, i - start);
      lines.push_back(withoutTerminator(std::move(partial)));
      partial.clear();
      start = i + 1;
    }
    partial.append(buffer.data() + start, static_cast<size_t>(n) - start);
    if (queueLines(ahead, lines, isQuit)) return ReadEnd::quit;
  }
  if (!partial.empty()) {
    lines.push_back(withoutTerminator(std::move(partial)));
    if (queueLines(ahead, lines, isQuit)) return ReadEnd::quit;
  }
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.ended = true;
  }
  ahead.changed.notify_all();
  return ReadEnd::endOfInput;
}

std::optional<std::string> nextLine(ReadAhead& ahead) {
  std::string line;
  {
    std::unique_lock<std::mutex> hold(ahead.lock);
    ahead.handler = std::this_thread::get_id();
    ahead.handlerIdle = true;
    ahead.changed.notify_all();
    ahead.changed.wait(hold, [&] { return !ahead.lines.empty() || ahead.ended; });
    ahead.handlerIdle = false;
    if (ahead.lines.empty()) return std::nullopt;
    line = std::move(ahead.lines.front());
    ahead.lines.pop_front();
    ahead.bytes -= line.size() + LINE_OVERHEAD;
  }
  ahead.changed.notify_all();
  return line;
}

void handlerFinished(ReadAhead& ahead) {
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.handlerDone = true;
  }
  ahead.changed.notify_all();
}

void waitUntilCaughtUp(ReadAhead& ahead, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(ahead.lock);
  if (ahead.handler == std::this_thread::get_id()) return;  // it would wait for itself
  ahead.changed.wait_for(hold, limit, [&] {
    if (ahead.ended) return ahead.handlerDone;
    return ahead.lines.empty() && ahead.handlerIdle && ahead.readerIdle;
  });
}

}  // namespace speech
