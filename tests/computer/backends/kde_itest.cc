// SPDX-License-Identifier: MIT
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
#include "tests/support/xvfb.h"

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
  KwinSession kwin(declared({.width = 1280, .height = 800, .outputs = 2, .xwayland = false, .declared = {}}));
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
  KwinSession kwin(declared({.width = 1280, .height = 720, .outputs = 1, .xwayland = false, .declared = {}}));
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

// A session with the helper declared, a helper, and a GTK 3 text view holding the focus.
struct InputSession {
  KwinSession kwin{declared()};
  HelperProcess helper{program(), {"--serve"}, kwin.clientEnv()};
  int next = 1;

  json request(json r) {
    r["id"] = next++;
    return ask(helper, r);
  }
  void expectOk(const json& r) {
    json answer = request(r);
    EXPECT_EQ(answer["ok"], true) << r.dump() << " -> " << answer.dump();
  }
};

TEST(KdeInput, ClicksDragsAndWheelReachTheWindowAtTheirPixels) {
  InputSession s;
  TextView view(s.kwin, "gtk3_text_view");
  ASSERT_TRUE(view.ready());
  s.expectOk({{"op", "pointer"}, {"x", 201}, {"y", 101}});
  s.expectOk({{"op", "pointer"}, {"action", "double_click"}, {"x", 300}, {"y", 150},
              {"button", "right"}});
  s.expectOk({{"op", "pointer"}, {"x", 7}, {"y", 5}, {"button", "middle"}});
  s.expectOk({{"op", "pointer"}, {"action", "drag"}, {"x", 400}, {"y", 300},
              {"toX", 600}, {"toY", 350}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollY", 3}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollY", -2}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollX", 2}});
  std::vector<std::string> buttons;
  ASSERT_TRUE(eventually([&] {
    buttons.clear();
    for (const json& b : view.events("button"))
      buttons.push_back(b["button"].dump() + " " + b["state"].get<std::string>() + " " +
                        std::to_string(int(b["x"].get<double>())) + "," +
                        std::to_string(int(b["y"].get<double>())));
    return buttons.size() >= 10;
  })) << json(buttons).dump();
  // GTK 3 gives a button the pointer position of the pointer frame it arrives in, and
  // KWin ends no frame after a fake button: on a loaded machine a press or release can
  // show the position of the motion that follows it. The buttons and their order are
  // exact; the positions are checked where nothing moves right after.
  ASSERT_EQ(buttons.size(), 10u) << json(buttons).dump();
  std::vector<std::string> order;
  for (const std::string& b : buttons) order.push_back(b.substr(0, b.find(' ', 2)));
  EXPECT_EQ(order, (std::vector<std::string>{"1 press", "1 release", "3 press", "3 release",
                                             "3 press", "3 release", "2 press", "2 release",
                                             "1 press", "1 release"}));
  EXPECT_EQ(buttons[0], "1 press 201,101");
  EXPECT_EQ(buttons[3], "3 release 300,150");
  EXPECT_EQ(view.events("button").back()["x"], 600.0)
      << "the drag ends at its end point: " << json(view.events("button")).dump();
  // Three steps down, two up, two left: one event per step, each a wheel notch's length.
  std::vector<std::string> steps;
  ASSERT_TRUE(eventually([&] {
    steps.clear();
    for (const json& e : view.events("scroll"))
      steps.push_back(e["dx"].dump() + "," + e["dy"].dump());
    return steps.size() >= 7;
  })) << json(steps).dump();
  EXPECT_EQ(steps, (std::vector<std::string>{"0,1.5", "0,1.5", "0,1.5", "0,-1.5", "0,-1.5",
                                             "-1.5,0", "-1.5,0"}));
}

TEST(KdeInput, ChordsCarryTheirModifiers) {
  InputSession s;
  TextView view(s.kwin, "gtk3_text_view");
  ASSERT_TRUE(view.ready());
  struct Case {
    std::string chord;
    int keysym;
    json mods;
  } cases[] = {
      {"ctrl+shift+t", 'T', {"shift", "ctrl"}}, {"alt+e", 'e', {"alt"}},
      {"shift+1", '!', {"shift"}},              {"left", 0xff51, json::array()},
      {"pagedown", 0xff56, json::array()},      {"ctrl+`", '`', {"ctrl"}},
      {"A", 'a', json::array()},
  };
  for (auto& c : cases) s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", c.chord}});
  std::vector<std::string> got, expected;
  for (auto& c : cases) expected.push_back(std::to_string(c.keysym) + " " + c.mods.dump());
  eventually([&] {
    got.clear();
    for (const json& k : view.events("key")) {
      int sym = k["keysym"];
      if (sym >= 0xffe1 && sym <= 0xffee) continue;  // the modifier keys themselves
      got.push_back(std::to_string(sym) + " " + k["mods"].dump());
    }
    return got.size() >= expected.size();
  });
  EXPECT_EQ(got, expected);
}

const std::string MIXED_TEXT =
    "Hello, World! ~!@#$%^&*()_+{}|:\"<>? caf\u00e9 na\u00efve \u00df e\u0301 "
    "\u65e5\u672c\u8a9e \ud55c\uad6d\uc5b4 \U0001F600\U0001F44D\U0001F3FD\tafter tab\nnext line";

std::string distinctCjk(char32_t from, int count) {
  std::string out;
  for (char32_t cp = from; cp < from + char32_t(count); ++cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The clipboard a user had: two types, set by another program (which keeps serving it).
void setUserClipboard(KwinSession& kwin) {
  ASSERT_EQ(kwin.run("printf 'user clipboard \\303\\251' | wl-copy -t text/plain"), 0);
}

std::string userClipboard(KwinSession& kwin) {
  return kwin.runOutput("timeout 5 wl-paste -n 2>/dev/null");
}

// The user's clipboard once the helper has put it back (a moment after the typing).
std::string restoredClipboard(KwinSession& kwin) {
  std::string now;
  eventually([&] { return (now = userClipboard(kwin)) == "user clipboard \u00e9"; },
             std::chrono::seconds(3));
  return now;
}

class KdeTyping : public ::testing::TestWithParam<std::string> {};

TEST_P(KdeTyping, LayoutTextMixedTextAndManyCjkArriveExactly) {
  InputSession s;
  setUserClipboard(s.kwin);
  ASSERT_EQ(userClipboard(s.kwin), "user clipboard \u00e9");
  TextView view(s.kwin, GetParam());
  ASSERT_TRUE(view.ready());
  std::string all;
  for (const std::string& text : {std::string("plain ascii: keys only.\n"), MIXED_TEXT,
                                  distinctCjk(0x4E00, 200)}) {
    s.expectOk({{"op", "key"}, {"action", "type"}, {"text", text}});
    all += text;
  }
  EXPECT_EQ(view.waitForText(all), all);
  EXPECT_EQ(restoredClipboard(s.kwin), "user clipboard \u00e9");
}

INSTANTIATE_TEST_SUITE_P(Toolkits, KdeTyping,
                         ::testing::Values("gtk3_text_view", "qt5_text_view"));

TEST(KdeTypingStopped, AFrozenClientStillGetsTheTextAndTheClipboardComesBack) {
  InputSession s;
  setUserClipboard(s.kwin);
  TextView view(s.kwin, "gtk3_text_view");
  ASSERT_TRUE(view.ready());
  ::kill(view.pid(), SIGSTOP);
  std::thread resume([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(view.pid(), SIGCONT);
  });
  const std::string text = MIXED_TEXT + distinctCjk(0x5000, 200);
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", text}});
  resume.join();
  EXPECT_EQ(view.waitForText(text), text);
  EXPECT_EQ(restoredClipboard(s.kwin), "user clipboard \u00e9");
}

TEST(KdeTypingStopped, TextThatNoApplicationTakesFailsClearly) {
  InputSession s;
  setUserClipboard(s.kwin);
  // No window has the focus: nobody fetches the pasted text.
  json answer = s.request({{"op", "key"}, {"action", "type"}, {"text", "\u65e5\u672c"}});
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("not typed"), std::string::npos);
  EXPECT_EQ(userClipboard(s.kwin), "user clipboard \u00e9");
}

TEST(KdeTypingStopped, TheClipboardOutlivesTheHelper) {
  KwinSession kwin(declared());
  setUserClipboard(kwin);
  TextView view(kwin, "qt5_text_view");
  ASSERT_TRUE(view.ready());
  {
    HelperProcess helper(program(), {"--serve"}, kwin.clientEnv());
    helper.writeLine(json({{"id", 1}, {"op", "key"}, {"action", "type"},
                           {"text", "\u65e5\u672c\u8a9e"}}).dump());
    auto answer = helper.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer)["ok"], true) << *answer;
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
  }
  // The program that owned the user's clipboard gave it up when the text went in; the
  // helper's copy is served on after it exits.
  EXPECT_EQ(userClipboard(kwin), "user clipboard \u00e9");
  EXPECT_EQ(view.waitForText("\u65e5\u672c\u8a9e"), "\u65e5\u672c\u8a9e");
}

TEST(KdeInput, AStopSignalReleasesTheButtonADragHolds) {
  for (int signal : {SIGTERM, SIGINT}) {
    InputSession s;
    TextView view(s.kwin, "gtk3_text_view");
    ASSERT_TRUE(view.ready());
    s.helper.writeLine(json({{"id", 1}, {"op", "pointer"}, {"action", "drag"}, {"x", 10},
                             {"y", 10}, {"toX", 600}, {"toY", 300}}).dump());
    ASSERT_TRUE(eventually([&] { return view.has(R"("state":"press")"); }));
    ASSERT_EQ(::kill(s.helper.pid(), signal), 0);
    EXPECT_EQ(s.helper.wait(), 128 + signal);
    EXPECT_TRUE(eventually([&] { return view.has(R"("state":"release")"); }))
        << "KWin would keep a vanished device's button held";
  }
}

TEST(KdeInput, AStalledKwinGetsTheReleaseWhenItWakes) {
  InputSession s;
  TextView view(s.kwin, "gtk3_text_view");
  ASSERT_TRUE(view.ready());
  s.helper.writeLine(json({{"id", 1}, {"op", "pointer"}, {"action", "drag"}, {"x", 10},
                           {"y", 10}, {"toX", 600}, {"toY", 300}}).dump());
  ASSERT_TRUE(eventually([&] { return view.has(R"("state":"press")"); }));
  ::kill(s.kwin.kwinPid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(s.helper.pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(s.kwin.kwinPid(), SIGCONT);
  EXPECT_EQ(s.helper.wait(std::chrono::seconds(20)), 128 + SIGTERM);
  EXPECT_TRUE(eventually([&] { return view.has(R"("state":"release")"); }));
}

TEST(KdeBackendChoice, KwinIsPickedBeforeWaylandAndX11UnlessOverridden) {
  KwinSession kwin(declared());
  testing_support::Xvfb xvfb(1024, 768);
  struct Case {
    const char* what;
    bool x11;
    const char* override;
    int width;
    bool screen;  // only the KDE backend can capture under KWin
  };
  const Case cases[] = {
      {"KWin alone", false, "", 1280, true},
      {"KWin and X11: KWin wins", true, "", 1280, true},
      {"KWin, forced to X11", true, "x11", 1024, true},
      {"KWin, forced to the wlroots backend: no screencopy", false, "wayland", 1280, false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = kwin.clientEnv();
    env["DISPLAY"] = c.x11 ? xvfb.display() : "";
    env["KESTROVAN_BACKEND"] = c.override;
    auto result = testing_support::runProgram(program(), {"--grants"}, "", env);
    json line = json::parse(result.out, nullptr, false);
    ASSERT_TRUE(line.is_object()) << c.what << ": " << result.out;
    ASSERT_EQ(line["displays"].size(), 1u) << c.what << ": " << result.out;
    EXPECT_EQ(line["displays"][0]["width"], c.width) << c.what;
    EXPECT_EQ(line["grants"]["screen"], c.screen) << c.what << ": " << result.out;
  }
}

}  // namespace
