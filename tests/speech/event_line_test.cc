// Event lines: whole, compact, one per event, never interleaved between threads.
#include "speech/event_line.h"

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

}  // namespace
}  // namespace speech::testing
