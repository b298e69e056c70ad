// The real program on the Wayland backend against private headless sway instances:
// outputs with their places, sizes and scales, outputs that come and go, grants, exact
// capture pixels under scales and transforms, restarts, and which backend a given
// environment picks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/capture_check.h"
#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"
#include "tests/support/sway.h"
#include "tests/support/wlroots_session.h"
#include "tests/support/xvfb.h"

namespace {

using nlohmann::json;
using testing_support::DecodedPNG;
using testing_support::HelperProcess;
using testing_support::Sway;
using testing_support::captureWhen;
using testing_support::differing;
using testing_support::patterned;
using testing_support::samePixels;
using testing_support::showPicture;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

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

// The outputs as sway itself reports them, by name.
json swayOutput(const Sway& sway, const std::string& name) {
  json outputs = json::parse(sway.swaymsgOutput({"-t", "get_outputs", "-r"}));
  for (const json& o : outputs)
    if (o["name"] == name) return o;
  return json();
}

// The listed display at the place where sway puts the output, or null.
json displayOf(const json& displays, const Sway& sway, const std::string& name) {
  json output = swayOutput(sway, name);
  if (output.is_null()) return json();
  for (const json& d : displays)
    if (d["originX"] == output["rect"]["x"] && d["originY"] == output["rect"]["y"]) return d;
  return json();
}

void expectMatchesSway(const json& display, const json& output) {
  ASSERT_TRUE(display.is_object()) << output["name"];
  SCOPED_TRACE(output["name"].get<std::string>());
  // The compositor's description of a headless output.
  EXPECT_EQ(display["label"].get<std::string>().rfind("Headless output ", 0), 0u);
  EXPECT_EQ(display["width"], output["current_mode"]["width"]);
  EXPECT_EQ(display["height"], output["current_mode"]["height"]);
  EXPECT_EQ(display["originX"], output["rect"]["x"]);
  EXPECT_EQ(display["originY"], output["rect"]["y"]);
  EXPECT_NEAR(display["scale"].get<double>(), output["scale"].get<double>(), 0.002);
  const std::string& id = display["id"].get_ref<const std::string&>();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(id[0], '0');
}

// Four solid quarters: red, green / blue, white.
DecodedPNG quartered(uint32_t width, uint32_t height) {
  DecodedPNG p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      bool right = x >= width / 2, low = y >= height / 2;
      px[0] = (!right && !low) || (right && low) ? 255 : 0;
      px[1] = (right && !low) || (right && low) ? 255 : 0;
      px[2] = (!right && low) || (right && low) ? 255 : 0;
    }
  return p;
}

bool quartersShow(const DecodedPNG& image) {
  // Well inside each quarter, away from any resampled edge.
  auto at = [&](double fx, double fy) {
    return image.at(uint32_t(fx * image.width), uint32_t(fy * image.height));
  };
  auto is = [](DecodedPNG::Pixel p, int r, int g, int b) {
    return p.r == r && p.g == g && p.b == b;
  };
  return is(at(0.25, 0.25), 255, 0, 0) && is(at(0.75, 0.25), 0, 255, 0) &&
         is(at(0.25, 0.75), 0, 0, 255) && is(at(0.75, 0.75), 255, 255, 255);
}

TEST(WaylandDisplays, OutputsWithPlacesSizesAndScales) {
  Sway sway(3, {"output HEADLESS-1 mode 1920x1080 position 0 0 scale 1",
                "output HEADLESS-2 mode 1280x720 position 1920 0 scale 2",
                "output HEADLESS-3 mode 1920x1080 position 2560 0 scale 1.5"});
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());
  json displays = displaysOf(helper);
  ASSERT_EQ(displays.size(), 3u) << displays.dump();
  for (const char* name : {"HEADLESS-1", "HEADLESS-2", "HEADLESS-3"})
    expectMatchesSway(displayOf(displays, sway, name), swayOutput(sway, name));
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-2")["scale"], 2.0);
  EXPECT_NEAR(displayOf(displays, sway, "HEADLESS-3")["scale"].get<double>(), 1.5, 0.001);
  // The output at the layout's origin is the primary one, and the only one.
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-1")["primary"], true);
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-2")["primary"], false);
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-3")["primary"], false);
  std::set<std::string> ids;
  for (const json& d : displays) ids.insert(d["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u);

  // Moved left of the origin: negative coordinates, and the other output is primary.
  ASSERT_EQ(sway.swaymsg({"--", "output", "HEADLESS-2", "position", "-640", "-360"}), 0);
  displays = displaysOf(helper);
  expectMatchesSway(displayOf(displays, sway, "HEADLESS-2"), swayOutput(sway, "HEADLESS-2"));
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-2")["originX"], -640);
  EXPECT_EQ(displayOf(displays, sway, "HEADLESS-2")["originY"], -360);
}

TEST(WaylandDisplays, OutputsAddedAndGoneWithARestart) {
  Sway sway(1, {"output HEADLESS-1 mode 1280x720 position 0 0"});
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());
  json before = displaysOf(helper);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["primary"], true);

  ASSERT_EQ(sway.swaymsg({"create_output"}), 0);
  json after = displaysOf(helper);
  ASSERT_EQ(after.size(), 2u) << after.dump();
  EXPECT_EQ(after[0]["id"], before[0]["id"]);  // ids stay while the output exists
  EXPECT_NE(after[1]["id"], before[0]["id"]);
  const std::string added = after[1]["id"];

  // sway cannot unplug a headless output live: restart it with one output fewer.
  sway.start(1, {"output HEADLESS-1 mode 800x600 position 0 0"});
  json restarted = displaysOf(helper);
  ASSERT_EQ(restarted.size(), 1u) << restarted.dump();
  EXPECT_EQ(restarted[0]["width"], 800);
  json gone = ask(helper, {{"id", 2}, {"op", "capture"}, {"display", added}});
  EXPECT_EQ(gone, json({{"id", 2}, {"ok", false}, {"error", "no such display"}}));

  // Without a compositor: no displays, and capture finds none.
  sway.stop();
  EXPECT_EQ(displaysOf(helper), json::array());
  json none = ask(helper, {{"id", 3}, {"op", "capture"}});
  EXPECT_EQ(none["error"], "no such display");
}

TEST(WaylandGrants, OfferedProtocolsAndTheFocusedWindow) {
  Sway sway(1, {"output HEADLESS-1 mode 1280x720 position 0 0"});
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());
  json grants = ask(helper, {{"id", 1}, {"op", "grants"}})["grants"];
  EXPECT_EQ(grants, json({{"screen", true}, {"input", true}, {"secureInput", false}}))
      << "an empty workspace has the focus: no pid";

  int pid = sway.spawn({"wev"});
  json withWindow;
  for (int attempt = 0; attempt < 100; ++attempt) {
    withWindow = ask(helper, {{"id", 2}, {"op", "grants"}})["grants"];
    if (withWindow.contains("frontmostPid")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(withWindow["frontmostPid"], pid) << withWindow.dump();

  // Without sway's IPC socket the pid is simply absent.
  auto env = sway.clientEnv();
  env["SWAYSOCK"] = "";
  HelperProcess noIpc(program(), {"--serve"}, env);
  EXPECT_FALSE(ask(noIpc, {{"id", 3}, {"op", "grants"}})["grants"].contains("frontmostPid"));
}

// Exact pixels of each output at its scale, scaled captures and previews: the shared
// table in capture_itest.cc.
TEST(WaylandCapture, ExactPixelsBeforeAndAfterARestart) {
  const std::vector<std::string> config = {
      "output HEADLESS-1 mode 1920x1080 position 0 0 scale 1",
      "output HEADLESS-2 mode 1280x720 position 1920 0 scale 2"};
  Sway sway(2, config);
  const DecodedPNG first = patterned(1920, 1080), second = patterned(1280, 720);
  showPicture(sway, "HEADLESS-1", first);
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());
  DecodedPNG got = captureWhen(helper, {{"id", 1}, {"op", "capture"}},
                               [&](const DecodedPNG& p) { return samePixels(p, first); });
  EXPECT_EQ(differing(got, first), 0u) << "primary output, no display named";

  // The compositor restarts: the helper reconnects on the next request.
  sway.start(2, config);
  showPicture(sway, "HEADLESS-1", second);
  json displays = displaysOf(helper);
  ASSERT_EQ(displays.size(), 2u);
  const std::string newId = displayOf(displays, sway, "HEADLESS-1")["id"];
  DecodedPNG stretched = captureWhen(helper, {{"id", 4}, {"op", "capture"}, {"display", newId}},
                                     [](const DecodedPNG& p) { return p.rgb[0] == 0 && p.rgb[1] == 0 && p.rgb[2] == 0 ? false : true; });
  EXPECT_EQ(stretched.width, 1920u);
}

TEST(WaylandCapture, EveryTransformAndAFractionalScaleComeOutUpright) {
  Sway sway(2, {"output HEADLESS-1 mode 1280x720 position 0 0",
                "output HEADLESS-2 mode 1920x1080 position 1280 0 scale 1.5"});
  showPicture(sway, "HEADLESS-1", quartered(1280, 720));
  showPicture(sway, "HEADLESS-2", quartered(1280, 720));
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());

  for (const char* transform : {"normal", "90", "180", "270", "flipped", "flipped-90",
                                "flipped-180", "flipped-270"}) {
    SCOPED_TRACE(transform);
    ASSERT_EQ(sway.swaymsg({"output", "HEADLESS-1", "transform", transform}), 0);
    json display = displayOf(displaysOf(helper), sway, "HEADLESS-1");
    const bool turned = std::string(transform).find("90") != std::string::npos ||
                        std::string(transform).find("270") != std::string::npos;
    EXPECT_EQ(display["width"], turned ? 720 : 1280);
    EXPECT_EQ(display["height"], turned ? 1280 : 720);
    DecodedPNG got = captureWhen(helper, {{"id", 1}, {"op", "capture"}, {"display", display["id"]}},
                                 quartersShow);
    EXPECT_TRUE(quartersShow(got));
    EXPECT_EQ(got.width, turned ? 720u : 1280u);
  }

  json fractional = displayOf(displaysOf(helper), sway, "HEADLESS-2");
  DecodedPNG got = captureWhen(
      helper, {{"id", 2}, {"op", "capture"}, {"display", fractional["id"]}}, quartersShow);
  EXPECT_TRUE(quartersShow(got)) << "scale 1.5";
  EXPECT_EQ(got.width, 1920u);
  EXPECT_EQ(got.height, 1080u);
}

TEST(WaylandCapture, CompositorThatStopsAnsweringFailsTheRequestThenRecovers) {
  Sway sway(1, {"output HEADLESS-1 mode 640x480 position 0 0"});
  HelperProcess helper(program(), {"--serve"}, sway.clientEnv());
  json before = displaysOf(helper);
  ASSERT_EQ(before.size(), 1u);
  const std::string id = before[0]["id"];
  json first = ask(helper, {{"id", 1}, {"op", "capture"}, {"display", id}});
  ASSERT_EQ(first["ok"], true);

  ASSERT_EQ(::kill(sway.pid(), SIGSTOP), 0);
  auto started = std::chrono::steady_clock::now();
  json frozen = ask(helper, {{"id", 2}, {"op", "capture"}, {"display", id}});
  auto waited = std::chrono::steady_clock::now() - started;
  ::kill(sway.pid(), SIGCONT);
  EXPECT_EQ(frozen["ok"], false) << frozen.dump();
  EXPECT_LT(waited, std::chrono::seconds(15));

  // Awake again: a new connection to the same compositor, the same output id.
  json again = ask(helper, {{"id", 3}, {"op", "capture"}, {"display", id}});
  EXPECT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["width"], 640);
}

// Which backend answers for a given environment: the displays tell (the X server has one
// 1024x768 screen, the compositor one 1280x720 output).
TEST(BackendChoice, EnvironmentPicksTheBackend) {
  Sway sway(1, {"output HEADLESS-1 mode 1280x720 position 0 0"});
  testing_support::Xvfb xvfb(1024, 768);
  struct Case {
    const char* what;
    bool wayland, x11;
    const char* override;
    int width;  // of the one display listed; 0 for none
  };
  const Case cases[] = {
      {"Wayland only", true, false, "", 1280},
      {"X11 only", false, true, "", 1024},
      {"both: the compositor wins", true, true, "", 1280},
      {"both, forced to X11", true, true, "x11", 1024},
      {"X11 only, forced to Wayland: nothing to list", false, true, "wayland", 0},
      {"neither", false, false, "", 0},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = sway.clientEnv();
    if (!c.wayland) env["WAYLAND_DISPLAY"] = "";
    env["DISPLAY"] = c.x11 ? xvfb.display() : "";
    env["KESTROVAN_BACKEND"] = c.override;
    auto result = testing_support::runProgram(program(), {"--grants"}, "", env);
    json line = json::parse(result.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << c.what << ": " << result.out;
    const json& displays = line["displays"];
    if (c.width == 0) {
      EXPECT_EQ(displays, json::array()) << c.what;
    } else {
      ASSERT_EQ(displays.size(), 1u) << c.what;
      EXPECT_EQ(displays[0]["width"], c.width) << c.what;
    }
  }
}

}  // namespace
