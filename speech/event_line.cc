#include "speech/event_line.h"

#include <unistd.h>

namespace speech {

OutputQueue stdoutQueue;

namespace {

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
  std::lock_guard<std::mutex> hold(stdoutQueue.lock);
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

}  // namespace speech
