// Event lines: whole, compact, one per event, never interleaved between threads.
#include "speech/event_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

using EventLine = SpeechTest;

TEST_F(EventLine, CompactLinesAndEscapedControls) {
  emit(Json{{"type", "partial"}, {"text", "two\nlines\ttab \"q\" \u00e9"}});
  emitError("no-input", "No audio input device is available.");
  std::vector<std::string> lines = rawLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find(' ', 0), lines[0].find("tab ") + 3) << "no blanks between tokens";
  EXPECT_EQ(Json::parse(lines[0])["text"], "two\nlines\ttab \"q\" \u00e9");
  EXPECT_EQ(Json::parse(lines[1]), (Json{{"type", "error"},
                                         {"code", "no-input"},
                                         {"message", "No audio input device is available."}}));
}

TEST_F(EventLine, UnserialisableEventIsDropped) {
  emit(Json{{"type", "partial"}, {"text", "bad \xff byte"}});
  EXPECT_TRUE(rawLines().empty());
}

TEST_F(EventLine, ThreadsNeverInterleave) {
  const std::string text(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) emit(Json{{"type", "partial"}, {"text", text + char('a' + t)}});
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<nlohmann::json> out = events();  // each line parses whole
  EXPECT_EQ(out.size(), 400u);
}

TEST_F(EventLine, ANonBlockingPipeThatFillsLosesNoLine) {
  // The host left the pipe non-blocking and reads slowly: lines wait for room instead
  // of being cut or dropped once the pipe is full.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string received;
  std::thread reader([&] {
    char piece[1500];
    ssize_t n;
    while ((n = read(ends[0], piece, sizeof piece)) > 0) {
      received.append(piece, size_t(n));
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
  });
  std::FILE* pipeSink = fdopen(ends[1], "w");
  ASSERT_NE(pipeSink, nullptr);
  std::FILE* before;
  {
    std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
    before = stdoutQueue.sink;
    stdoutQueue.sink = pipeSink;
  }
  const std::string text(3000, 'y');
  for (int i = 0; i < 100; ++i) emit(Json{{"type", "partial"}, {"text", text + std::to_string(i)}});
  {
    std::lock_guard<std::timed_mutex> hold(stdoutQueue.lock);
    stdoutQueue.sink = before;
  }
  std::fclose(pipeSink);
  reader.join();
  close(ends[0]);
  int count = 0;
  for (size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
    const bool same =
        Json::parse(received.substr(at, end - at))["text"] == text + std::to_string(count);
    EXPECT_TRUE(same) << "line " << count;
    ++count;
  }
  EXPECT_EQ(count, 100);
  EXPECT_EQ(received.back(), '\n');
}

}  // namespace
}  // namespace speech::testing
