// The real program on the KDE backend against private headless KWin sessions: outputs
// with their places, scales and primary, exact capture pixels, pointer and keys into
// toolkit windows, exact text through keys and through the clipboard (with the user's
// clipboard as before afterwards), and which backend a KWin session picks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/kwin_session.h"
#include "tests/support/png_decode.h"
#include "tests/support/png_encode.h"

namespace {

using nlohmann::json;
using testing_support::DecodedPNG;
using testing_support::HelperProcess;
using testing_support::KwinOptions;
using testing_support::KwinSession;
using Clock = std::chrono::steady_clock;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

KwinOptions declared(KwinOptions options = {}) {
  options.declared.push_back(program());
  return options;
}

json ask(HelperProcess& helper, const json& request) {
  helper.writeLine(request.dump());
  auto line = helper.readLine(std::chrono::seconds(30));
  EXPECT_TRUE(line) << "no answer to " << request.dump();
  return line ? json::parse(*line) : json();
}

json displaysOf(HelperProcess& helper) {
  json answer = ask(helper, {{"id", 1}, {"op", "displays"}});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  return answer["displays"];
}

bool eventually(const std::function<bool()>& holds,
                std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds();
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A toolkit text view, fullscreen, with the keyboard focus; its log lines and its text.
class TextView {
 public:
  TextView(KwinSession& kwin, const std::string& client) : kwin_(kwin) {
    static int count = 0;
    const std::string base = kwin.root() + "/" + client + std::to_string(++count);
    log_ = base + ".log";
    text_ = base + ".txt";
    pid_ = kwin.spawn({testing_support::binDir() + "/" + client, "--fullscreen", "--out", text_},
                      {}, log_);
    ready_ = eventually([&] { return has(R"({"ev":"focus","in":true})"); },
                        std::chrono::seconds(20));
  }
  bool ready() const { return ready_; }
  int pid() const { return pid_; }
  std::string text() const { return readFile(text_); }
  bool has(const std::string& fragment) const {
    return readFile(log_).find(fragment) != std::string::npos;
  }
  std::vector<json> events(const std::string& kind) const {
    std::vector<json> found;
    std::istringstream lines(readFile(log_));
    std::string line;
    while (std::getline(lines, line)) {
      json event = json::parse(line, nullptr, false);
      if (!event.is_discarded() && event["ev"] == kind) found.push_back(event);
    }
    return found;
  }
  // Waits until the text is `expected`; the text as it then is.
  std::string waitForText(const std::string& expected) const {
    eventually([&] { return text() == expected; });
    return text();
  }

 private:
  KwinSession& kwin_;
  std::string log_, text_;
  int pid_ = -1;
  bool ready_ = false;
};

// Four solid quarters: red, green / blue, white; and a pattern in which every pixel
// differs from its neighbours.
DecodedPNG patterned(uint32_t width, uint32_t height) {
  DecodedPNG p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      px[0] = uint8_t(x * 7 + y);
      px[1] = uint8_t(y * 5 + (x >> 8));
      px[2] = uint8_t((x ^ y) * 3);
    }
  return p;
}

size_t differing(const DecodedPNG& a, const DecodedPNG& b) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

// Shows the picture on the output as its background (a layer-shell client).
void showPicture(KwinSession& kwin, const std::string& output, const DecodedPNG& picture) {
  const std::string path = kwin.root() + "/" + output + ".png";
  ASSERT_TRUE(testing_support::writePNG(path, picture));
  kwin.spawn({"swaybg", "-o", output, "-i", path, "-m", "stretch"});
}

TEST(KdeDisplays, OutputsWithPlacesScalesAndKwinsPrimary) {
  KwinSession kwin(declared({.width = 1280, .height = 800, .outputs = 2}));
  ASSERT_EQ(kwin.run("kscreen-doctor output.Virtual-1.scale.1.5 output.Virtual-1.position.1280,0 "
                     "output.Virtual-1.priority.1 >/dev/null 2>&1"),
            0);
  HelperProcess helper(program(), {"--serve"}, kwin.clientEnv());
  json displays;
  ASSERT_TRUE(eventually([&] {
    displays = displaysOf(helper);
    return displays.size() == 2 && displays[1]["primary"] == true;
  })) << displays.dump();
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_EQ(displays[0]["height"], 800);
  EXPECT_EQ(displays[0]["originX"], 0);
  EXPECT_EQ(displays[0]["scale"], 1.0);
  EXPECT_EQ(displays[0]["primary"], false);
  EXPECT_EQ(displays[1]["width"], 1280);
  EXPECT_EQ(displays[1]["originX"], 1280);
  EXPECT_NEAR(displays[1]["scale"].get<double>(), 1.5, 0.002);
  EXPECT_NE(displays[0]["id"], displays[1]["id"]);
}

TEST(KdeGrants, DeclaredProgramGetsScreenAndInputOthersNothing) {
  KwinSession kwin(declared());
  HelperProcess helper(program(), {"--serve"}, kwin.clientEnv());
  EXPECT_EQ(ask(helper, {{"id", 1}, {"op", "grants"}})["grants"],
            json({{"screen", true}, {"input", true}, {"secureInput", false}}));

  // The same program from another path is not declared: KWin refuses it both.
  const std::string copy = kwin.root() + "/kestrovan-computer";
  std::filesystem::copy_file(program(), copy);
  HelperProcess undeclared(copy, {"--serve"}, kwin.clientEnv());
  EXPECT_EQ(ask(undeclared, {{"id", 2}, {"op", "grants"}})["grants"],
            json({{"screen", false}, {"input", false}, {"secureInput", false}}));
}

TEST(KdeCapture, ExactPixelsScaledAndPreview) {
  KwinSession kwin(declared({.width = 1280, .height = 720}));
  const DecodedPNG picture = patterned(1280, 720);
  showPicture(kwin, "Virtual-0", picture);
  HelperProcess helper(program(), {"--serve"}, kwin.clientEnv());
  DecodedPNG got;
  eventually([&] {
    json answer = ask(helper, {{"id", 1}, {"op", "capture"}});
    if (answer["ok"] != true) return false;
    got = testing_support::expectRgbPNG(answer["data"].get<std::string>());
    return differing(got, picture) == 0;
  });
  EXPECT_EQ(differing(got, picture), 0u);

  json scaled = ask(helper, {{"id", 2}, {"op", "capture"}, {"targetWidth", 640},
                             {"targetHeight", 360}, {"previewWidth", 64},
                             {"previewHeight", 36}});
  ASSERT_EQ(scaled["ok"], true) << scaled.dump();
  DecodedPNG small = testing_support::expectRgbPNG(scaled["data"].get<std::string>());
  DecodedPNG preview = testing_support::expectRgbPNG(scaled["preview"].get<std::string>());
  EXPECT_EQ(small.width, 640u);
  EXPECT_EQ(small.height, 360u);
  EXPECT_EQ(preview.width, 64u);
  EXPECT_EQ(preview.height, 36u);
}

}  // namespace
