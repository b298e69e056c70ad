// The "pointer" and "key" ops on Wayland: the real program against a private headless
// sway with two outputs of different scales, and real clients that log what they receive
// (tests/support/wayland_logger.cc), one fullscreen on each output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/sway.h"

namespace {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::Sway;

std::string bin(const char* name) { return testing_support::binDir() + "/" + name; }

// HEADLESS-1: 1280x720 pixels at scale 1 at the origin. HEADLESS-2: 1280x720 pixels at
// scale 2 (640x360 logical) to its right.
const std::vector<std::string> TWO_OUTPUTS = {
    "output HEADLESS-1 mode 1280x720 position 0 0 scale 1",
    "output HEADLESS-2 mode 1280x720 position 1280 0 scale 2",
};

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One logging client: its process and its parsed lines.
class Logger {
 public:
  Logger(const Sway& sway, const std::string& appId)
      : process_(bin("wayland_logger"), {appId}, sway.clientEnv()) {}

  // Lines up to and including the first for which `last` holds.
  std::vector<json> until(const std::function<bool(const json&)>& last,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<json> lines;
    while (auto line = process_.readLine(timeout)) {
      lines.push_back(json::parse(*line));
      if (last(lines.back())) return lines;
    }
    ADD_FAILURE() << "the logger stopped before the expected line";
    return lines;
  }

  // Waits until the window has its final size and both devices of the seat.
  json waitShown() {
    json size;
    bool pointer = false, keyboard = false;
    until([&](const json& l) {
      if (l["ev"] == "configure" && l["width"] != 0) size = l;
      if (l["ev"] == "seat") {
        pointer = l["pointer"];
        keyboard = l["keyboard"];
      }
      return !size.is_null() && pointer && keyboard;
    });
    return size;
  }

  int pid() const { return process_.pid(); }

 private:
  HelperProcess process_;
};

// The compositor, the helper, and the ids of the two displays.
class WaylandSession {
 public:
  WaylandSession()
      : sway_(2, withConfig()),
        helper_(bin("kestrovan-computer"), {"--serve"}, sway_.clientEnv()) {
    json displays = request({{"op", "displays"}})["displays"];
    for (const json& d : displays) {
      if (d["originX"] == 0) first_ = d["id"];
      if (d["originX"] == 1280) second_ = d["id"];
    }
    // The helper's devices exist before any logger starts, so no logger misses them.
    expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  }

  static std::vector<std::string> withConfig() {
    std::vector<std::string> config = TWO_OUTPUTS;
    config.push_back("focus_follows_mouse no");
    config.push_back("workspace 1 output HEADLESS-1");
    config.push_back("workspace 2 output HEADLESS-2");
    return config;
  }

  // A logger fullscreen on the output of workspace 1 or 2.
  std::unique_ptr<Logger> loggerOn(int workspace) {
    sway_.swaymsg({"workspace", "number", std::to_string(workspace)});
    auto logger = std::make_unique<Logger>(sway_, "logger-" + std::to_string(workspace));
    logger->waitShown();
    return logger;
  }

  json request(json r) {
    r["id"] = ++id_;
    helper_.writeLine(r.dump());
    auto line = helper_.readLine(std::chrono::seconds(20));
    if (!line) return json();
    return json::parse(*line);
  }

  void expectOk(const json& r) {
    json a = request(r);
    EXPECT_EQ(a["ok"], true) << r.dump() << " -> " << a.dump();
  }

  Sway& sway() { return sway_; }
  HelperProcess& helper() { return helper_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

 private:
  Sway sway_;
  HelperProcess helper_;
  std::string first_, second_;
  int id_ = 0;
};

// The pointer as a client saw it: the buttons with the surface-local position where
// each one happened, and the wheel steps.
struct PointerLog {
  std::vector<std::string> buttons;  // "272 1 100.5 50.5"
  std::vector<std::string> steps;    // "0 3": axis, discrete steps
  std::vector<std::pair<double, double>> motions;
  std::set<int> held;
};

std::string position(double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f", x, y);
  return buf;
}

PointerLog pointerLog(const std::vector<json>& lines) {
  PointerLog log;
  double x = 0, y = 0;
  for (const json& l : lines) {
    if (l["ev"] == "enter" || l["ev"] == "motion") {
      x = l["x"];
      y = l["y"];
      if (l["ev"] == "motion") log.motions.emplace_back(x, y);
    } else if (l["ev"] == "button") {
      int button = l["button"], state = l["state"];
      log.buttons.push_back(std::to_string(button) + " " + std::to_string(state) + " " +
                            position(x, y));
      if (state)
        log.held.insert(button);
      else
        log.held.erase(button);
    } else if (l["ev"] == "discrete") {
      log.steps.push_back(std::to_string(l["axis"].get<int>()) + " " +
                          std::to_string(l["steps"].get<int>()));
    }
  }
  return log;
}

// Moves to a pixel no test uses and reads the logger up to that motion.
std::vector<json> pointerUntilSentinel(WaylandSession& s, Logger& logger,
                                       const std::string& display, double scale) {
  s.expectOk({{"op", "pointer"}, {"action", "move"}, {"display", display}, {"x", 999},
              {"y", 333}});
  return logger.until([&](const json& l) {
    return (l["ev"] == "motion" || l["ev"] == "enter") &&
           std::abs(l["x"].get<double>() - 999 / scale) < 0.01 &&
           std::abs(l["y"].get<double>() - 333 / scale) < 0.01;
  });
}

json with(json request, const json& more) {
  request.update(more);
  return request;
}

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

// Key lines up to the F12 that a sentinel chord presses after everything else, with the
// modifier state and the held keys checked at that point.
std::vector<json> keysUntilSentinel(WaylandSession& s, Logger& logger) {
  s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  std::set<int> held;
  auto lines = logger.until([&](const json& l) {
    if (l["ev"] == "key") {
      if (l["state"] == 1)
        held.insert(l["key"].get<int>());
      else
        held.erase(l["key"].get<int>());
    }
    return l["ev"] == "key" && l["sym"] == 0xffc9 && l["state"] == 0;
  });
  EXPECT_TRUE(held.empty()) << "a key stayed down";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if ((*it)["ev"] == "mods") {
      EXPECT_EQ((*it)["depressed"], 0) << "a modifier stayed set";
      break;
    }
  return lines;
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
