// The permission report over the stand-in system: when the system is asked to prompt,
// what the report holds, and the line of the --grants mode.
#include "computer/ops/grants.h"

#include <gtest/gtest.h>

#include "tests/support/computer_standin.h"

namespace computer {
namespace {

class GrantsTest : public ::testing::Test {
 protected:
  standin::StandinBackend backend;

  void SetUp() override { backend.reset(); }
  void TearDown() override { backend.reset(); }
};

// Runs `body` and returns what it wrote to standard output.
template <typename Body>
std::string stdoutOf(Body body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

Json oneLine(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
  return Json::parse(out);
}

TEST_F(GrantsTest, OnlyAJsonTruePromptsAndScreenIsAskedOnlyWhenMissing) {
  struct Case {
    const char* name;
    Json prompt;  // a discarded value stands for an absent key
    bool screenGranted;
    int screenRequests;
    bool trustPrompt;
  } cases[] = {
      {"true, screen missing", true, false, 1, true},
      {"true, screen granted", true, true, 0, true},
      {"absent", Json(Json::value_t::discarded), false, 0, false},
      {"false", false, false, 0, false},
      {"null", nullptr, false, 0, false},
      {"string true", "true", false, 0, false},
      {"number 1", 1, false, 0, false},
      {"array [true]", Json::array({true}), false, 0, false},
      {"object", Json{{"prompt", true}}, false, 0, false},
  };
  for (const Case& c : cases) {
    backend.reset();
    backend.system.screenGranted = c.screenGranted;
    Json request = {{"op", "grants"}, {"id", 3}};
    if (!c.prompt.is_discarded()) request["prompt"] = c.prompt;
    Json answer = oneLine(stdoutOf([&] { grantsOp(backend, request, Json(3)); }));
    EXPECT_EQ(answer["ok"], true) << c.name;
    EXPECT_EQ(answer["id"], 3) << c.name;
    EXPECT_EQ(answer["grants"]["screen"], c.screenGranted) << c.name;
    EXPECT_EQ(backend.system.screenRequests, c.screenRequests) << c.name;
    EXPECT_EQ(backend.system.trustPrompts, std::vector<bool>{c.trustPrompt}) << c.name;
  }
}

TEST_F(GrantsTest, ReportIsTheSystemsAnswerWithThePidOnlyWhenThereIsOne) {
  struct Case {
    bool screen, trusted, secure;
    std::optional<int32_t> pid;
    Json report;
  } cases[] = {
      {false, false, false, std::nullopt,
       {{"screen", false}, {"input", false}, {"secureInput", false}}},
      {true, true, true, std::nullopt,
       {{"screen", true}, {"input", true}, {"secureInput", true}}},
      {true, false, true, 4242,
       {{"screen", true}, {"input", false}, {"secureInput", true}, {"frontmostPid", 4242}}},
      {false, true, false, 0,
       {{"screen", false}, {"input", true}, {"secureInput", false}, {"frontmostPid", 0}}},
      {false, false, false, INT32_MAX,
       {{"screen", false}, {"input", false}, {"secureInput", false},
        {"frontmostPid", INT32_MAX}}},
  };
  for (const Case& c : cases) {
    backend.reset();
    standin::System& system = backend.system;
    system.screenGranted = c.screen;
    system.trusted = c.trusted;
    system.secureInput = c.secure;
    system.frontmostPid = c.pid;
    Json report = grantsJSON(backend, false);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(report.size(), c.pid ? 4u : 3u);
    if (c.pid) {
      EXPECT_TRUE(report["frontmostPid"].is_number_integer());
    }
    // Asking to prompt while building the report asks for trust with the prompt, and
    // the report never asks for screen access itself.
    backend.reset();
    grantsJSON(backend, true);
    EXPECT_EQ(system.trustPrompts, std::vector<bool>{true});
    EXPECT_EQ(system.screenRequests, 0);
  }
}

TEST_F(GrantsTest, GatesOfOtherOpsNeverPrompt) {
  backend.system.trusted = true;
  EXPECT_TRUE(inputGranted(backend, false));
  EXPECT_FALSE(screenGranted(backend));
  EXPECT_FALSE(secureInputActive(backend));
  EXPECT_EQ(backend.system.trustPrompts, std::vector<bool>{false});
  EXPECT_EQ(backend.system.screenRequests, 0);
}

TEST_F(GrantsTest, GrantsModeWritesOneLineWithReportAndDisplays) {
  standin::System& system = backend.system;
  system.displays = std::vector<platform::RawDisplay>{
      {5, {0, 0, 1440, 900}, platform::DisplayMode{2880, 1800, 1440}, true},
      {6, {1440, 0, 1920, 1080}, std::nullopt, false}};
  system.screenNames = {{5, "Panel"}};
  system.frontmostPid = 77;

  struct Case {
    bool prompt, screenGranted;
    int screenRequests;
  } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}};
  for (const Case& c : cases) {
    system.screenGranted = c.screenGranted;
    system.screenRequests = 0;
    system.trustPrompts.clear();
    Json line = oneLine(stdoutOf([&] { grantsMode(backend, c.prompt); }));
    EXPECT_EQ(line.size(), 3u) << "no id, no error";
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(line["grants"], (Json{{"screen", c.screenGranted}, {"input", false},
                                    {"secureInput", false}, {"frontmostPid", 77}}));
    ASSERT_EQ(line["displays"].size(), 2u);
    EXPECT_EQ(line["displays"][0]["label"], "Panel");
    EXPECT_EQ(line["displays"][0]["scale"], 2.0);
    EXPECT_EQ(line["displays"][1]["id"], "6");
    EXPECT_EQ(system.screenRequests, c.screenRequests);
    EXPECT_EQ(system.trustPrompts, std::vector<bool>{c.prompt});
  }

  system.displays = std::nullopt;
  Json line = oneLine(stdoutOf([&] { grantsMode(backend, false); }));
  EXPECT_EQ(line["displays"], Json::array());
}

}  // namespace
}  // namespace computer
