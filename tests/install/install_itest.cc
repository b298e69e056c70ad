// SPDX-License-Identifier: MIT
// The install rules: `cmake --install --strip` into a temporary prefix, then the
// installed helpers run from there (--help, --version, one request each) and the
// installed manual pages render without a warning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::runProgram;

// One prefix for the whole suite, installed once.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/kestrovan-prefix-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    prefix_ = folder;
    auto result = runProgram(KESTROVAN_CMAKE,
                             {"--install", KESTROVAN_BUILD_DIR, "--prefix", prefix_, "--strip"},
                             "", {}, std::chrono::seconds(120));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }
  static void TearDownTestSuite() {
    if (!prefix_.empty()) fs::remove_all(prefix_);
  }
  static std::string path(const std::string& relative) { return prefix_ + "/" + relative; }
  static inline std::string prefix_;
};

TEST_F(Installed, PutsTheHelpersManualPagesAndProtocolInTheirFolders) {
  for (const char* file : {"bin/kestrovan-computer", "bin/kestrovan-speech",
                           "share/man/man1/kestrovan-computer.1",
                           "share/man/man1/kestrovan-speech.1",
                           "share/doc/kestrovan/protocol.md"})
    EXPECT_TRUE(fs::is_regular_file(path(file))) << file;
  // Nothing of the test build comes along.
  size_t programs = 0;
  for (const auto& entry : fs::directory_iterator(path("bin"))) ++programs, (void)entry;
  EXPECT_EQ(programs, 2u);
  // --strip leaves no symbol table in the helpers.
  for (const char* helper : {"bin/kestrovan-computer", "bin/kestrovan-speech"}) {
    auto sections = runProgram("/usr/bin/readelf", {"-S", "-W", path(helper)});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << helper;
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << helper;
  }
}

TEST_F(Installed, HelpAndVersionAnswerOnStandardOutputWithoutReadingInput) {
  struct Case {
    const char* helper;
    const char* argument;
    std::vector<std::string> lineStarts;  // each must begin some line of the output
  } cases[] = {
      {"kestrovan-computer", "--version", {"kestrovan-computer 1\n"}},
      {"kestrovan-speech", "--version", {"kestrovan-speech 1\n"}},
      {"kestrovan-computer", "--help",
       {"usage: kestrovan-computer ", "  --serve ", "  --grants [--prompt] ", "  --version ",
        "  --help ", "  displays ", "  grants ", "  capture ", "  pointer ", "  key "}},
      {"kestrovan-speech", "--help",
       {"usage: kestrovan-speech ", "  (none) ", "  --probe ", "  --version ", "  --help ",
        "  probe ", "  start ", "  stop ", "  cancel ", "  quit "}},
  };
  for (const Case& c : cases) {
    // Standard input stays open: a helper that read it would never end.
    HelperProcess helper(path(std::string("bin/") + c.helper), {c.argument, "--serve"});
    std::string out = helper.readAll(std::chrono::seconds(10));
    EXPECT_EQ(helper.wait(std::chrono::seconds(5)), 0) << c.helper << " " << c.argument;
    EXPECT_EQ(helper.stderrText(), "") << c.helper << " " << c.argument;
    EXPECT_EQ(out.back(), '\n');
    if (c.lineStarts.size() == 1) {
      EXPECT_EQ(out, c.lineStarts[0]);
      continue;
    }
    for (const std::string& start : c.lineStarts)
      EXPECT_TRUE(out.rfind(start, 0) == 0 || out.find("\n" + start) != std::string::npos)
          << c.helper << " --help has no line for \"" << start << "\":\n" << out;
  }
}

TEST_F(Installed, UnknownOptionsKeepTheirMeaning) {
  // The computer helper: a usage note on standard error and status 2.
  auto computer = runProgram(path("bin/kestrovan-computer"), {"--bogus", "-h"});
  EXPECT_EQ(computer.status, 2);
  EXPECT_EQ(computer.out, "");
  EXPECT_EQ(computer.err,
            "[kestrovan-computer] usage: kestrovan-computer --serve | --grants [--prompt] | "
            "--version\n");
  // The speech helper ignores them and serves commands; the end of input stops it.
  auto speech = runProgram(path("bin/kestrovan-speech"), {"--bogus", "-h"}, "");
  EXPECT_EQ(speech.status, 0);
  EXPECT_EQ(speech.out, "{\"type\":\"stopped\"}\n");
  EXPECT_EQ(speech.err, "");
}

TEST_F(Installed, EachHelperServesARequest) {
  testing_support::Xvfb server(1280, 720);
  auto computer = runProgram(path("bin/kestrovan-computer"), {"--serve"},
                             "{\"id\":\"a\",\"op\":\"displays\"}\n",
                             {{"DISPLAY", server.display()}});
  EXPECT_EQ(computer.status, 0) << computer.err;
  json answer = json::parse(computer.out);
  EXPECT_EQ(answer["id"], "a");
  ASSERT_EQ(answer["displays"].size(), 1u) << answer;
  EXPECT_EQ(answer["displays"][0]["width"], 1280);

  auto speech = runProgram(path("bin/kestrovan-speech"), {}, "{\"cmd\":\"probe\"}\n");
  EXPECT_EQ(speech.status, 0);
  std::istringstream lines(speech.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  json capability = json::parse(first);
  EXPECT_EQ(capability["type"], "capability");
  EXPECT_EQ(capability["locale"], "en-US");
  EXPECT_EQ(capability["available"], true) << "the installed helper finds the model";
  EXPECT_EQ(second, "{\"type\":\"stopped\"}");
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  for (const char* page : {"kestrovan-computer.1", "kestrovan-speech.1"}) {
    auto rendered = runProgram("/usr/bin/man", {"--warnings", "-l", path(std::string("share/man/man1/") + page)},
                               "", {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(rendered.status, 0) << page;
    EXPECT_EQ(rendered.err, "") << page;
    EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos) << page;
  }
}

}  // namespace
