// Event lines: whole, compact, one per event, never interleaved between threads.
#include "speech/serve/event_line.h"

#include <cstdio>
#include <thread>

#include "tests/speech/speech_fixture.h"
#include "tests/support/slow_pipe.h"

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
  testing_support::SlowPipe pipe;
  std::FILE* pipeSink = fdopen(pipe.takeWriteEnd(), "w");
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
  bool whole = false;
  std::vector<std::string> lines = pipe.finish(&whole);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_TRUE(whole);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(Json::parse(lines[i])["text"] == text + std::to_string(i)) << "line " << i;
}


}  // namespace
}  // namespace speech::testing
