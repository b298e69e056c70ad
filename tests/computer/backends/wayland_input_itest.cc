// The "pointer" and "key" ops on Wayland: the real program against a private headless
// sway with two outputs of different scales, and real clients that log what they receive
// (tests/support/wayland_logger.cc), one fullscreen on each output.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/computer/backends/wayland_input_session.h"

namespace {

using namespace wayland_session;

TEST(InputWayland, ClicksAndWheelLandOnEachOutputAtTheirPixels) {
  WaylandSession s;
  if (s.first().empty() || s.second().empty())
    GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
  auto left = s.loggerOn(1);
  auto right = s.loggerOn(2);
  struct Case {
    Logger* logger;
    std::string display;
    double scale;
  } cases[] = {{left.get(), s.first(), 1}, {right.get(), s.second(), 2}};
  for (const Case& c : cases) {
    pointerUntilSentinel(s, *c.logger, c.display, c.scale);  // the window is under the pointer
    json at = {{"op", "pointer"}, {"display", c.display}};
    s.expectOk(with(at, {{"x", 201}, {"y", 101}}));
    s.expectOk(with(at, {{"action", "double_click"}, {"x", 300}, {"y", 150},
                                {"button", "right"}}));
    s.expectOk(with(at, {{"x", 7}, {"y", 5}, {"button", "middle"}}));
    s.expectOk(with(at, {{"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollY", 3}}));
    s.expectOk(with(at, {{"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollY", -2}}));
    s.expectOk(with(at, {{"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollX", 2.9}}));
    s.expectOk(with(at, {{"action", "scroll"}, {"x", 50}, {"y", 60}, {"scrollX", -1}}));
    PointerLog log = pointerLog(pointerUntilSentinel(s, *c.logger, c.display, c.scale));
    auto p = [&](double x, double y) { return position(x / c.scale, y / c.scale); };
    EXPECT_EQ(log.buttons, (std::vector<std::string>{
                               "272 1 " + p(201, 101), "272 0 " + p(201, 101),
                               "273 1 " + p(300, 150), "273 0 " + p(300, 150),
                               "273 1 " + p(300, 150), "273 0 " + p(300, 150),
                               "274 1 " + p(7, 5), "274 0 " + p(7, 5),
                           }))
        << c.display;
    // Down is a positive vertical step, left a negative horizontal one.
    EXPECT_EQ(log.steps, (std::vector<std::string>{"0 3", "0 -2", "1 -2", "1 1"})) << c.display;
    EXPECT_TRUE(log.held.empty());
  }
}

TEST(InputWayland, DragPassesItsPointsWithTheButtonHeld) {
  WaylandSession s;
  if (s.first().empty() || s.second().empty())
    GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
  auto right = s.loggerOn(2);
  pointerUntilSentinel(s, *right, s.second(), 2);  // the window is under the pointer
  s.expectOk({{"op", "pointer"}, {"action", "drag"}, {"display", s.second()}, {"x", 0},
              {"y", 0}, {"toX", 120}, {"toY", 60}});
  auto lines = right->until([](const json& l) { return l["ev"] == "button" && l["state"] == 0; });
  PointerLog log = pointerLog(lines);
  EXPECT_EQ(log.buttons,
            (std::vector<std::string>{"272 1 " + position(0, 0), "272 0 " + position(60, 30)}));
  // Twelve steps between the press and the release, in logical pixels of a scale-2 output.
  std::vector<std::string> steps, expected;
  bool pressed = false;
  for (const json& l : lines) {
    if (l["ev"] == "button") pressed = l["state"] == 1;
    if (l["ev"] == "motion" && pressed) steps.push_back(position(l["x"], l["y"]));
  }
  for (int i = 1; i <= 12; ++i) expected.push_back(position(5.0 * i, 2.5 * i));
  EXPECT_EQ(steps, expected);
}

std::string typedText(const std::vector<json>& lines) {
  std::string out;
  for (const json& l : lines)
    if (l["ev"] == "key" && l["state"] == 1 && l["sym"] != 0xffc9)
      out += unhex(l["text"].get<std::string>());
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

TEST(InputWayland, ChordsCarryTheirModifierState) {
  WaylandSession s;
  auto logger = s.loggerOn(1);
  struct Case {
    std::string chord;
    int keysym;
    json mods;
  } cases[] = {
      {"ctrl+shift+t", 'T', {"Shift", "Control"}},
      {"cmd+a", 'a', {"Mod4"}},
      {"alt+F4", 0xffc1, {"Mod1"}},
      {"fn+f1", 0xffbe, json::array()},
      {"shift+return", 0xff0d, {"Shift"}},
      {"shift+1", '!', {"Shift"}},
      {"left", 0xff51, json::array()},
      {"pagedown", 0xff56, json::array()},
      {"forwarddelete", 0xffff, json::array()},
      {"backspace", 0xff08, json::array()},
      {"ctrl+`", '`', {"Control"}},
      {"A", 'a', json::array()},
  };
  for (auto& c : cases) s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", c.chord}});
  std::vector<std::string> got, expected;
  for (const json& l : keysUntilSentinel(s, *logger)) {
    int sym = l.value("sym", 0);
    bool modifierKey = sym == 0xffe1 || sym == 0xffe3 || sym == 0xffe9 || sym == 0xffeb;
    if (l["ev"] == "key" && l["state"] == 1 && !modifierKey && sym != 0xffc9)
      got.push_back(std::to_string(sym) + " " + l["mods"].dump());
  }
  for (auto& c : cases) expected.push_back(std::to_string(c.keysym) + " " + c.mods.dump());
  EXPECT_EQ(got, expected);
}

const std::string MIXED_TEXTS[] = {
    "Hello, World! 0123456789 ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./",
    "caf\u00e9 na\u00efve \u00df \u00c5ngstr\u00f6m \u0153 \u011f \u00d1and\u00fa",
    "\u2190\u2191\u2192\u2193 line\nnext\ttab\r\nwindows line",
    "\u65e5\u672c\u8a9e \u4e2d\u6587 \ud55c\uad6d\uc5b4",
    "\U0001F600 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7 "
    "\u2764\uFE0F \U0001F44D\U0001F3FD",
    "e\u0301 a\u0308\u0304 \u0915\u094D\u0937 o\u0302\u0323",
};

std::string expectedText(const std::string& sent) {
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i)
    if (!(sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n')) out += sent[i];
  return out;
}

TEST(InputWayland, TypedTextArrivesExactly) {
  WaylandSession s;
  auto logger = s.loggerOn(1);
  std::string all;
  for (const std::string& t : MIXED_TEXTS) {
    s.expectOk({{"op", "key"}, {"action", "type"}, {"text", t}});
    all += expectedText(t);
  }
  // More distinct characters than one keymap holds, with earlier ones coming back.
  std::string many;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 400; ++cp) {
    many += static_cast<char>(0xE0 | (cp >> 12));
    many += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (cp & 0x3F));
    if (cp % 7 == 0) many += "\u00e9\u65e5";
  }
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", many}});
  all += many;
  EXPECT_EQ(typedText(keysUntilSentinel(s, *logger)), all);
}

TEST(InputWayland, AStoppedClientStillReadsEveryKeyRight) {
  WaylandSession s;
  auto logger = s.loggerOn(1);
  std::string text;
  for (int round = 0; round < 3; ++round)
    for (const std::string& t : MIXED_TEXTS) text += expectedText(t);
  for (char32_t cp = 0x5000; cp < 0x5000 + 300; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  json r = {{"id", "typing"}, {"op", "key"}, {"action", "type"}, {"text", text}};
  s.helper().writeLine(r.dump());
  // The client stops while the keys and keymaps of the request stream in.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  ASSERT_EQ(::kill(logger->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(::kill(logger->pid(), SIGCONT), 0);
  auto answer = s.helper().readLine(std::chrono::seconds(20));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["ok"], true);
  EXPECT_EQ(typedText(keysUntilSentinel(s, *logger)), text);
}

TEST(InputWayland, DevicesComeBackAfterTheCompositorRestarts) {
  WaylandSession s;
  s.sway().stop();
  s.sway().start(2, WaylandSession::withConfig());
  // The first request after the loss makes the devices again on the new compositor.
  s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  auto logger = s.loggerOn(1);
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", "again \u00e9\u65e5"}});
  EXPECT_EQ(typedText(keysUntilSentinel(s, *logger)), "again \u00e9\u65e5");
}

TEST(InputWayland, AStopSignalReleasesTheButtonADragHolds) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    WaylandSession s;
    if (s.first().empty() || s.second().empty())
      GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
    auto logger = s.loggerOn(1);
    json drag = {{"id", 1}, {"op", "pointer"}, {"action", "drag"}, {"display", s.first()},
                 {"x", 10}, {"y", 10}, {"toX", 600}, {"toY", 300}};
    s.helper().writeLine(drag.dump());
    logger->until([](const json& l) { return l["ev"] == "button" && l["state"] == 1; });
    ASSERT_EQ(::kill(s.helper().pid(), signal), 0);
    EXPECT_EQ(s.helper().wait(), 128 + signal);
    // The compositor would keep the button of a vanished device held: the helper let go.
    auto lines = logger->until([](const json& l) { return l["ev"] == "button"; });
    EXPECT_EQ(lines.back()["state"], 0) << signal;
  }
}

}  // namespace
