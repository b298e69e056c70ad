#include "computer/serve/response.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "tests/support/slow_pipe.h"

namespace computer {
namespace {

Json emitted(const std::function<void()>& write) {
  testing::internal::CaptureStdout();
  write();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
  return Json::parse(out);
}

TEST(ResponseTest, IdsOfEveryTypeComeBackUnchanged) {
  const Json ids[] = {"abc", 7, -3, 2.5, true, false, Json::array({1, "x"}),
                      Json{{"nested", Json{{"a", 1}}}}, nullptr};
  for (const Json& id : ids) {
    EXPECT_EQ(emitted([&] { ok(id); })["id"], id) << id.dump();
    EXPECT_EQ(emitted([&] { fail(id, "x"); })["id"], id) << id.dump();
  }
  EXPECT_TRUE(emitted([] { ok(std::nullopt); })["id"].is_null());
}

TEST(ResponseTest, ShapesOfSuccessAndFailure) {
  Json bare = emitted([] { ok(Json(1)); });
  EXPECT_EQ(bare, (Json{{"id", 1}, {"ok", true}}));

  Json failure = emitted([] { fail(Json("r"), "bad \"thing\"\\\nnext"); });
  EXPECT_EQ(failure, (Json{{"id", "r"}, {"ok", false}, {"error", "bad \"thing\"\\\nnext"}}));

  // Reserved keys of a payload are overwritten: "id" first, then "ok".
  Json payload = emitted([] { ok(Json(2), Json{{"id", "x"}, {"ok", false}, {"n", 1}}); });
  EXPECT_EQ(payload, (Json{{"id", 2}, {"ok", true}, {"n", 1}}));
}

TEST(ResponseTest, LinesAreCompact) {
  testing::internal::CaptureStdout();
  ok(Json(1), Json{{"list", {1, 2}}, {"text", "a b"}});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(": "), std::string::npos);
  EXPECT_EQ(out.find(", "), std::string::npos);
}

TEST(ResponseTest, UnserialisableObjectIsDroppedSilently) {
  testing::internal::CaptureStdout();
  emit(Json{{"x", std::nan("")}});
  emit(Json{{"x", std::string("\xff\xfe")}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ResponseTest, NoteGoesToStandardErrorWithPrefix) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  note("hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kestrovan-computer] hello\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace computer

namespace computer {
namespace {

TEST(ResponsePlainStringTest, PlainTextsJoinThePayloadOnOneLine) {
  Json answer = [] {
    testing::internal::CaptureStdout();
    ok(Json(3), Json{{"n", 1}, {"data", "old"}},
       {{"data", std::string(100000, 'A') + "+/="}, {"odd", "quote \" and\nline"}});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
    return Json::parse(out);
  }();
  EXPECT_EQ(answer["id"], 3);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["n"], 1);
  EXPECT_EQ(answer["data"], std::string(100000, 'A') + "+/=");
  EXPECT_EQ(answer["odd"], "quote \" and\nline");  // escaped by the writer
  EXPECT_EQ(answer.size(), 5u);
}

TEST(ResponsePlainStringTest, AnyByteThatNeedsEscapingSendsTheTextThroughTheWriter) {
  // Texts are checked 16 bytes at a time and then byte by byte: one such byte in either
  // part, at either end of a 16-byte piece, must still make valid JSON of the same text.
  std::string printable;
  for (char c = 0x20; c <= 0x7E; ++c)
    if (c != '"' && c != '\\') printable += c;
  std::vector<std::string> texts = {printable, printable + printable};
  for (std::string odd : {"\"", "\\", "\n", "\x1f", "\x7f", "\xc3\xa9", "\xe4\xb8\x96"})
    for (size_t at : {0, 15, 16, 31, 32, 38})
      texts.push_back(std::string(at, 'A') + odd + std::string(41 - at - odd.size(), 'B'));
  for (const std::string& text : texts) {
    testing::internal::CaptureStdout();
    ok(Json(1), Json::object(), {{"data", text}});
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.find('\n'), out.size() - 1) << "exactly one line for " << text;
    EXPECT_EQ(Json::parse(out)["data"], text);
  }
}

TEST(ResponsePlainStringTest, ALineLongerThanThePipeArrivesWholeAndInOrder) {
  // The host left the smallest pipe non-blocking and reads it slowly: the line goes in
  // many partial writes and waits for room, each write going on where the last one
  // stopped, after the line before it and before the one after it.
  testing_support::SlowPipe pipe;
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int writeEnd = pipe.takeWriteEnd();
  dup2(writeEnd, STDOUT_FILENO);
  close(writeEnd);
  std::string big;
  for (int k = 0; k < 300000; ++k) big += char('A' + k % 26);
  emit(Json{{"line", 1}});
  ok(Json(2), Json{{"n", 2}}, {{"data", big}, {"more", "xyz"}});
  emit(Json{{"line", 3}});
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  bool whole = false;
  std::vector<std::string> lines = pipe.finish(&whole);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(whole);
  EXPECT_EQ(Json::parse(lines[0])["line"], 1);
  Json answer = Json::parse(lines[1]);
  EXPECT_EQ(answer["data"], big);
  EXPECT_EQ(answer["more"], "xyz");
  EXPECT_EQ(answer["id"], 2);
  EXPECT_EQ(Json::parse(lines[2])["line"], 3);
}


}  // namespace
}  // namespace computer
