// Reading ahead of the command handler: line terminators across reads, the last line
// without one, nothing read after "quit", and the catch-up wait a start relies on.
#include "speech/serve/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace speech {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    closeWrite();
  }
  void put(const std::string& text) { EXPECT_EQ(::write(write, text.data(), text.size()), ssize_t(text.size())); }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

bool isQuit(std::string_view line) { return line == "quit"; }

std::vector<std::string> allLines(ReadAhead& ahead) {
  std::vector<std::string> lines;
  while (std::optional<std::string> line = nextLine(ahead)) lines.push_back(*line);
  return lines;
}

TEST(LineReader, SplitsLinesAcrossReadsAndKeepsTheLastOne) {
  Pipe pipe;
  ReadAhead ahead;
  std::thread reader([&] { EXPECT_EQ(readLines(pipe.read, ahead, isQuit), ReadEnd::endOfInput); });
  pipe.put("one\r\ntw");
  std::this_thread::sleep_for(20ms);
  pipe.put("o\n\n  \nthree\r");
  std::this_thread::sleep_for(20ms);
  pipe.put("\nlast without terminator");
  pipe.closeWrite();
  EXPECT_EQ(allLines(ahead), (std::vector<std::string>{"one", "two", "", "  ", "three",
                                                        "last without terminator"}));
  reader.join();
}

TEST(LineReader, NothingAfterQuitIsRead) {
  Pipe pipe;
  ReadAhead ahead;
  pipe.put("before\nquit\nafter\n");
  EXPECT_EQ(readLines(pipe.read, ahead, isQuit), ReadEnd::quit);
  std::lock_guard<std::mutex> hold(ahead.lock);
  EXPECT_EQ(ahead.lines, (std::deque<std::string>{"before", "quit"}));
}

// The wait returns once the handler has taken and handled every line written so far,
// and no later than its limit when the handler is stuck.
TEST(LineReader, CatchingUpWaitsForTheHandler) {
  Pipe pipe;
  ReadAhead ahead;
  std::thread reader([&] { readLines(pipe.read, ahead, isQuit); });
  pipe.put("first\nsecond\n");
  std::atomic<int> handled = 0;
  std::atomic<bool> stuck = true;
  std::thread handler([&] {
    while (std::optional<std::string> line = nextLine(ahead)) {
      while (stuck) std::this_thread::sleep_for(1ms);
      ++handled;
    }
    handlerFinished(ahead);
  });
  std::this_thread::sleep_for(50ms);
  auto began = std::chrono::steady_clock::now();
  waitUntilCaughtUp(ahead, 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 190ms) << "the stuck handler bounds the wait";
  EXPECT_EQ(handled, 0);
  stuck = false;
  waitUntilCaughtUp(ahead, 5s);
  EXPECT_EQ(handled, 2);
  pipe.closeWrite();
  waitUntilCaughtUp(ahead, 5s);
  reader.join();
  handler.join();
}

}  // namespace
}  // namespace speech
