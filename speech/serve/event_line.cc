#include "speech/serve/event_line.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace speech {

OutputQueue stdoutQueue;

namespace {

// How long "quit" lets a line in flight finish.
constexpr auto QUIT_LINE_WAIT = std::chrono::milliseconds(100);

std::FILE* sinkOf(const OutputQueue& queue) { return queue.sink ? queue.sink : stdout; }

// Writes the line through the sink's descriptor. A descriptor the host left
// non-blocking is waited on when full, so that no line is cut short or dropped.
void writeLine(std::FILE* out, const std::string& text) {
  std::fflush(out);
  const int fd = ::fileno(out);
  if (fd < 0) {  // a stream with no descriptor behind it
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return;
  }
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;  // other write errors are neither detected nor reported: the host reads what arrives
  }
}

}  // namespace

std::optional<std::string> eventText(const Json& event) {
  try {
    return event.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

void emit(const Json& event) {
  std::optional<std::string> text = eventText(event);
  if (!text) return;
  text->push_back('\n');
  std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
  writeLine(sinkOf(stdoutQueue), *text);
}

void emitError(const std::string& code, const std::string& message) {
  emit(Json{{"type", "error"}, {"code", code}, {"message", message}});
}

void exitProcess(int status) {
  // Holding the queue's lock keeps a line that another thread is writing whole; the
  // lock is never released, so nothing more is written after this point.
  stdoutQueue.lock.lock();
  std::fflush(sinkOf(stdoutQueue));
  std::fflush(stdout);
  ::_exit(status);
}

void quitProcess() {
  // Every finished line has been flushed already. Taking the lock keeps a line that
  // another thread is writing whole; when that writer is stuck on a full pipe, the lock
  // is given up on and the line stays cut, since the host has stopped reading anyway.
  // Standard output is not flushed: its buffer is empty unless a writer is stuck.
  (void)stdoutQueue.lock.try_lock_for(QUIT_LINE_WAIT);
  // The exit system call itself: a runtime that wraps _exit (a sanitizer's, say) may
  // flush standard output first and wait forever on the stuck writer's stream lock.
  ::syscall(SYS_exit_group, 0);
  ::_exit(0);
}

}  // namespace speech
