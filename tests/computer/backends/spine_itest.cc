// The computer helper's modes and request loop, run as a real process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/helper_process.h"

namespace {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::runProgram;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

// No display server: the spine must not depend on one.
const std::map<std::string, std::string> NO_DISPLAY = {{"DISPLAY", ""}};

std::vector<json> lines(const std::string& out) {
  std::vector<json> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "every answer ends in a line feed";
    if (nl == std::string::npos) break;
    result.push_back(json::parse(out.substr(start, nl - start)));
    start = nl + 1;
  }
  return result;
}

TEST(SpineModes, ArgumentsChooseTheMode) {
  const std::string usage =
      "[kestrovan-computer] usage: kestrovan-computer --serve | --grants [--prompt] | "
      "--version\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", usage},
      {{"--prompt"}, 2, "", usage},
      {{"--Serve", "-version"}, 2, "", usage},
      {{"--version"}, 0, "kestrovan-computer 1\n", ""},
      {{"--serve", "--version"}, 0, "kestrovan-computer 1\n", ""},
      {{"x", "--version", "--grants"}, 0, "kestrovan-computer 1\n", ""},
  };
  for (const Case& c : cases) {
    auto r = runProgram(program(), c.args, "{\"op\":\"displays\"}\n", NO_DISPLAY);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
  }
}

TEST(SpineModes, GrantsWinsOverServeAndWritesOneLine) {
  auto r = runProgram(program(), {"--serve", "--grants"}, "{\"op\":\"displays\"}\n", NO_DISPLAY);
  EXPECT_EQ(r.status, 0);
  auto answers = lines(r.out);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["ok"], true);
  EXPECT_TRUE(answers[0]["grants"].is_object());
  EXPECT_TRUE(answers[0]["displays"].is_array());
  EXPECT_FALSE(answers[0].contains("id"));
}

TEST(SpineServe, AnswersEachRequestLine) {
  struct Case {
    std::string line;
    json expected;  // null: no answer at all
  } cases[] = {
      {"", nullptr},
      {" \t ", nullptr},
      {"[1,2]", {{"id", nullptr}, {"ok", false}, {"error", "malformed request"}}},
      {"42", {{"id", nullptr}, {"ok", false}, {"error", "malformed request"}}},
      {"\"s\"", {{"id", nullptr}, {"ok", false}, {"error", "malformed request"}}},
      {"{\"id\":5,\"op\":", {{"id", nullptr}, {"ok", false}, {"error", "malformed request"}}},
      {"{\"id\":\"\xff\"}", {{"id", nullptr}, {"ok", false}, {"error", "malformed request"}}},
      {"{\"id\":7}", {{"id", 7}, {"ok", false}, {"error", "unknown op \"\""}}},
      {"{\"id\":8,\"op\":3}", {{"id", 8}, {"ok", false}, {"error", "unknown op \"\""}}},
      {"{\"id\":9,\"op\":\"Displays\"}",
       {{"id", 9}, {"ok", false}, {"error", "unknown op \"Displays\""}}},
      {"{\"op\":\"nope\"}", {{"id", nullptr}, {"ok", false}, {"error", "unknown op \"nope\""}}},
      {"  {\"id\":\"a\",\"op\":\"displays\"}  ",
       {{"id", "a"}, {"ok", true}, {"displays", json::array()}}},
      {"{\"id\":[1,{\"b\":null}],\"op\":\"displays\"}",
       {{"id", {1, {{"b", nullptr}}}}, {"ok", true}, {"displays", json::array()}}},
      {"{\"id\":true,\"op\":\"displays\"}",
       {{"id", true}, {"ok", true}, {"displays", json::array()}}},
      {"{\"id\":-2.5,\"op\":\"displays\"}",
       {{"id", -2.5}, {"ok", true}, {"displays", json::array()}}},
  };
  HelperProcess helper(program(), {"--serve"}, NO_DISPLAY);
  for (const Case& c : cases) {
    helper.writeLine(c.line);
    if (c.expected.is_null()) continue;
    auto line = helper.readLine();
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(json::parse(*line), c.expected) << c.line;
  }
  helper.closeInput();
  EXPECT_EQ(helper.readLine(), std::nullopt) << "blank lines were answered";
  EXPECT_EQ(helper.wait(), 0);
}

TEST(SpineServe, TerminatorsAndLastLineWithoutLineFeed) {
  auto r = runProgram(program(), {"--serve", "--extra"},
                      "{\"id\":1}\r\n{\"id\":2}\n\n{\"id\":3}", NO_DISPLAY);
  EXPECT_EQ(r.status, 0);
  auto answers = lines(r.out);
  ASSERT_EQ(answers.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i]["id"], i + 1);
  EXPECT_EQ(r.err, "");
}

TEST(SpineServe, HostileLinesAreAnsweredAndServingGoesOn) {
  HelperProcess helper(program(), {"--serve"}, NO_DISPLAY);
  helper.writeLine(std::string(200000, '['));
  auto first = helper.readLine();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["error"], "malformed request");

  // A 20 MB id comes back whole.
  std::string big(20 * 1024 * 1024, 'z');
  helper.writeLine("{\"id\":\"" + big + "\",\"op\":\"nope\"}");
  auto second = helper.readLine(std::chrono::seconds(30));
  ASSERT_TRUE(second);
  json answer = json::parse(*second);
  EXPECT_EQ(answer["id"].get<std::string>().size(), big.size());
  EXPECT_EQ(answer["error"], "unknown op \"nope\"");

  helper.writeLine("{\"id\":1,\"op\":\"displays\"}");
  auto third = helper.readLine();
  ASSERT_TRUE(third);
  EXPECT_EQ(json::parse(*third)["ok"], true);
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
}

TEST(SpineServe, EveryAnswerIsFlushedBeforeTheNextRequest) {
  HelperProcess helper(program(), {"--serve"}, NO_DISPLAY);
  for (int i = 0; i < 20; ++i) {
    helper.writeLine("{\"id\":" + std::to_string(i) + ",\"op\":\"grants\"}");
    auto line = helper.readLine(std::chrono::seconds(5));
    ASSERT_TRUE(line) << "answer " << i << " was held back";
    EXPECT_EQ(json::parse(*line)["id"], i);
  }
}

}  // namespace
