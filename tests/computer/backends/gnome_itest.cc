// SPDX-License-Identifier: MIT
// The real program on the GNOME backend against a private headless mutter with monitors
// of 1920x1080 and 1280x720: displays with places, scales and labels, the permission
// report, exact capture pixels, scaled captures with a preview, layout changes and a
// restart of the compositor between requests, the sessions ended with the program, and
// which backend a GNOME session with Xwayland picks.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"
#include "tests/support/xvfb.h"

namespace {

using namespace gnome_itest;
using nlohmann::json;
using testing_support::DecodedPNG;
using testing_support::HelperProcess;
using testing_support::runProgram;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

json ask(HelperProcess& helper, const json& request) {
  helper.writeLine(request.dump());
  auto line = helper.readLine(std::chrono::seconds(20));
  EXPECT_TRUE(line) << "no answer to " << request.dump();
  return line ? json::parse(*line) : json();
}

json displaysOf(HelperProcess& helper) {
  json answer = ask(helper, {{"id", 1}, {"op", "displays"}});
  EXPECT_EQ(answer["ok"], true) << answer;
  return answer["displays"];
}

// The listed display with this origin and pixel width, or null.
json displayAt(const json& displays, int x, int width) {
  for (const auto& d : displays)
    if (d["originX"] == x && d["width"] == width) return d;
  return json();
}

constexpr uint32_t BIG[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
constexpr uint32_t SMALL[4] = {0x123456, 0xabcdef, 0x808000, 0x00c0c0};

// The RGB values in the middles of the four quarters of a decoded capture.
std::vector<uint32_t> quartersOf(const DecodedPNG& png) {
  std::vector<uint32_t> out;
  for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
    auto p = png.at(uint32_t(fx * png.width), uint32_t(fy * png.height));
    out.push_back(uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b));
  }
  return out;
}

// Captures until the quarters show `colours` (a window reaches the cast a moment after
// it drew); the last answer.
json captureShowing(HelperProcess& helper, json request, const uint32_t (&colours)[4]) {
  json answer;
  const std::vector<uint32_t> wanted(colours, colours + 4);
  for (int i = 0; i < 100; ++i) {
    answer = ask(helper, request);
    if (answer["ok"] != true) return answer;
    if (quartersOf(testing_support::expectRgbPNG(answer["data"])) == wanted) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return answer;
}

GnomeSession::Options fractional() {
  GnomeSession::Options options;
  options.settings = {
      {"org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"}};
  return options;
}

TEST(GnomeProgram, DisplaysGrantsAndALayoutChangeBetweenRequests) {
  GnomeSession session(fractional());
  HelperProcess helper(program(), {"--serve"}, session.clientEnv());
  json before = displaysOf(helper);
  ASSERT_EQ(before.size(), 2u) << before;
  json big = displayAt(before, 0, 1920), small = displayAt(before, 1920, 1280);
  ASSERT_FALSE(big.is_null() || small.is_null()) << before;
  EXPECT_EQ(big["height"], 1080);
  EXPECT_EQ(big["primary"], true);
  EXPECT_EQ(big["scale"], 1.0);
  EXPECT_EQ(big["label"], "MetaVendor");  // the display-name of mutter's virtual monitors
  EXPECT_EQ(small["height"], 720);
  EXPECT_EQ(small["primary"], false);
  EXPECT_NE(big["id"], small["id"]);

  json grants = ask(helper, {{"id", 2}, {"op", "grants"}});
  EXPECT_EQ(grants["grants"], json({{"screen", true}, {"input", true}, {"secureInput", false}}))
      << grants;

  {
    SessionEnvironment env(session);
    GnomeBus bus;
    ASSERT_TRUE(applyLayout(bus, {{"Meta-1", 0, 0, 1.0, true}, {"Meta-0", 1280, 0, 1.5, false}}));
  }
  json after = displaysOf(helper);
  ASSERT_EQ(after.size(), 2u) << after;
  json scaled = displayAt(after, 1280, 1920), moved = displayAt(after, 0, 1280);
  ASSERT_FALSE(scaled.is_null() || moved.is_null()) << after;
  EXPECT_EQ(scaled["id"], big["id"]);
  EXPECT_EQ(moved["id"], small["id"]);
  EXPECT_DOUBLE_EQ(scaled["scale"].get<double>(), 1.5);
  EXPECT_EQ(scaled["primary"], false);
  EXPECT_EQ(moved["primary"], true);

  // The --grants line gives the same report and list.
  auto line = runProgram(program(), {"--grants"}, "", session.clientEnv());
  EXPECT_EQ(line.status, 0);
  json report = json::parse(line.out);
  EXPECT_EQ(report["grants"], grants["grants"]);
  EXPECT_EQ(report["displays"], after);
}

TEST(GnomeProgram, CapturesOfEachMonitorScaledWithPreviewAndAfterChanges) {
  GnomeSession session;
  showColours(session, "1920x1080", BIG);
  showColours(session, "1280x720", SMALL);
  HelperProcess helper(program(), {"--serve"}, session.clientEnv());
  json displays = displaysOf(helper);
  ASSERT_EQ(displays.size(), 2u);
  const std::string bigId = displayAt(displays, 0, 1920)["id"];
  const std::string smallId = displayAt(displays, 1920, 1280)["id"];

  // No display named: the primary one, at its own size, every pixel exact.
  json full = captureShowing(helper, {{"id", 3}, {"op", "capture"}}, BIG);
  ASSERT_EQ(full["ok"], true) << full;
  EXPECT_EQ(full["width"], 1920);
  EXPECT_EQ(full["height"], 1080);
  DecodedPNG png = testing_support::expectRgbPNG(full["data"]);
  int wrong = 0;
  for (uint32_t y = 0; y < png.height; ++y)
    for (uint32_t x = 0; x < png.width; ++x) {
      auto p = png.at(x, y);
      const uint32_t want = BIG[(y >= 540 ? 2 : 0) + (x >= 960 ? 1 : 0)];
      wrong += (uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b)) != want;
    }
  EXPECT_EQ(wrong, 0);

  // The other monitor, scaled, with a preview; then again from the kept stream.
  json request = {{"id", 4},          {"op", "capture"},    {"display", smallId},
                  {"targetWidth", 640}, {"targetHeight", 360}, {"previewWidth", 160},
                  {"previewHeight", 90}};
  json scaled = captureShowing(helper, request, SMALL);
  ASSERT_EQ(scaled["ok"], true) << scaled;
  DecodedPNG small = testing_support::expectRgbPNG(scaled["data"]);
  EXPECT_EQ(small.width, 640u);
  EXPECT_EQ(small.height, 360u);
  EXPECT_EQ(quartersOf(small), std::vector<uint32_t>(SMALL, SMALL + 4));
  DecodedPNG preview = testing_support::expectRgbPNG(scaled["preview"]);
  EXPECT_EQ(preview.width, 160u);
  EXPECT_EQ(preview.height, 90u);
  EXPECT_EQ(quartersOf(preview), std::vector<uint32_t>(SMALL, SMALL + 4));
  json again = ask(helper, request);
  ASSERT_EQ(again["ok"], true);
  EXPECT_EQ(again["data"], scaled["data"]);

  // A monitor switched off between requests is no display; the other still captures.
  {
    SessionEnvironment env(session);
    GnomeBus bus;
    ASSERT_TRUE(applyLayout(bus, {{"Meta-0", 0, 0, 1.0, true}}));
  }
  json gone = ask(helper, {{"id", 5}, {"op", "capture"}, {"display", smallId}});
  EXPECT_EQ(gone["ok"], false);
  EXPECT_EQ(gone["error"], "no such display");
  json still = captureShowing(helper, {{"id", 6}, {"op", "capture"}, {"display", bigId}}, BIG);
  EXPECT_EQ(still["ok"], true) << still;

  // The compositor restarted between requests: the same ids, a new cast.
  session.stopCompositor();
  session.startCompositor();
  showColours(session, "1920x1080", SMALL);
  json restarted =
      captureShowing(helper, {{"id", 7}, {"op", "capture"}, {"display", bigId}}, SMALL);
  ASSERT_EQ(restarted["ok"], true) << restarted;
  EXPECT_EQ(quartersOf(testing_support::expectRgbPNG(restarted["data"])),
            std::vector<uint32_t>(SMALL, SMALL + 4));
}

// Mutter's sessions of the helper end with it: none is left once it exited.
TEST(GnomeProgram, SessionsEndWithTheProgram) {
  GnomeSession session;
  auto sessions = [&] {
    return session.output(
        "gdbus introspect --session -d org.gnome.Mutter.ScreenCast "
        "-o /org/gnome/Mutter/ScreenCast/Session 2>/dev/null | grep -c '^  node ' || true");
  };
  {
    HelperProcess helper(program(), {"--serve"}, session.clientEnv());
    json answer = ask(helper, {{"id", 1}, {"op", "capture"}});
    ASSERT_EQ(answer["ok"], true);
    EXPECT_EQ(sessions(), "1\n");
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
  }
  EXPECT_EQ(sessions(), "0\n");
}

// A GNOME session with Xwayland: the GNOME backend answers (two monitors), unless
// KESTROVAN_BACKEND asks for X11 (the X server's one screen); with mutter's names gone
// from the bus, as a sandbox sees it, the program falls back to X11.
TEST(GnomeProgram, GnomeIsChosenOverXwayland) {
  GnomeSession session;
  testing_support::Xvfb xvfb(1024, 768);
  auto env = session.clientEnv();
  env["DISPLAY"] = xvfb.display();
  auto count = [&](std::map<std::string, std::string> e) {
    auto line = runProgram(program(), {"--grants"}, "", e);
    return json::parse(line.out)["displays"].size();
  };
  EXPECT_EQ(count(env), 2u);
  auto forced = env;
  forced["KESTROVAN_BACKEND"] = "x11";
  EXPECT_EQ(count(forced), 1u);
  session.stopCompositor();
  EXPECT_EQ(count(env), 1u);
}

}  // namespace
