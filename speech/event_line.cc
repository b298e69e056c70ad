#include "speech/event_line.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace speech {

OutputQueue stdoutQueue;

namespace {

// How long "quit" lets a line in flight finish.
constexpr auto QUIT_LINE_WAIT = std::chrono::milliseconds(100);

std::FILE* sinkOf(const OutputQueue& queue) { return queue.sink ? queue.sink : stdout; }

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
  std::FILE* out = sinkOf(stdoutQueue);
  // Write errors are neither detected nor reported: the host reads what arrives.
  std::fwrite(text->data(), 1, text->size(), out);
  std::fflush(out);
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
