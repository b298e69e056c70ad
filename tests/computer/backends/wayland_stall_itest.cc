// SPDX-License-Identifier: MIT
// The "pointer" and "key" ops on Wayland against a compositor that stops answering in the
// middle of a request (SIGSTOP, as a busy or swapping compositor does) for longer than
// the helper waits: the answers come in bounded time, nothing the helper pressed stays
// held once the compositor runs again, and input then lands where it is aimed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/computer/backends/wayland_input_session.h"

namespace {

using namespace wayland_session;
using Clock = std::chrono::steady_clock;

// How long the compositor stays stopped: well past the helper's 3 s wait.
constexpr std::chrono::seconds STALL{35};

// The helper waits at most 3 s for the compositor in all of one request; a drag adds its
// own 100 ms of pacing. Anything near the stall's length means it waited per event.
constexpr std::chrono::seconds ANSWER_BOUND{5};

// Stops the compositor; lets it run again when the stall is over, or at the latest when
// the object goes (so that a failed test leaves no stopped process behind).
class Stall {
 public:
  explicit Stall(int pid) : pid_(pid), began_(Clock::now()) { ::kill(pid_, SIGSTOP); }
  ~Stall() { resume(); }
  // Lets the compositor run again once the stall has lasted `length`, and waits until
  // it answers on its IPC socket.
  void resumeAfter(std::chrono::seconds length, const Sway& sway) {
    std::this_thread::sleep_until(began_ + length);
    resume();
    EXPECT_EQ(sway.swaymsg({"-t", "get_version"}), 0);
  }

 private:
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }
  int pid_;
  Clock::time_point began_;
};

// The answer to a request written earlier, and how long after `sent` it came.
std::pair<json, Clock::duration> answerOf(WaylandSession& s, Clock::time_point sent) {
  auto line = s.helper().readLine(std::chrono::seconds(60));
  EXPECT_TRUE(line) << "no answer";
  return {line ? json::parse(*line) : json(), Clock::now() - sent};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Every button and key pressed in the lines is released again, and the modifier state
// ends clear.
void expectNothingHeld(const std::vector<json>& lines, const char* window) {
  std::set<int> buttons, keys;
  int modifiers = 0;
  for (const json& l : lines) {
    if (l["ev"] == "button") {
      if (l["state"] == 1) buttons.insert(l["button"].get<int>());
      else buttons.erase(l["button"].get<int>());
    } else if (l["ev"] == "key") {
      if (l["state"] == 1) keys.insert(l["key"].get<int>());
      else keys.erase(l["key"].get<int>());
    } else if (l["ev"] == "mods") {
      modifiers = l["depressed"];
    }
  }
  EXPECT_TRUE(buttons.empty()) << window << ": a button stayed down";
  EXPECT_TRUE(keys.empty()) << window << ": a key stayed down";
  EXPECT_EQ(modifiers, 0) << window << ": a modifier stayed set";
}

// A click in the middle of the display's window reaches that window, whatever the stall
// left behind: the press and the release at the pixel clicked.
void expectClickLands(WaylandSession& s, Logger& logger, const std::string& display,
                      double scale) {
  pointerUntilSentinel(s, logger, display, scale);
  s.expectOk({{"op", "pointer"}, {"display", display}, {"x", 201}, {"y", 101}});
  auto lines = logger.until([](const json& l) { return l["ev"] == "button" && l["state"] == 0; },
                            std::chrono::seconds(5));
  PointerLog log = pointerLog(lines);
  std::string at = position(201 / scale, 101 / scale);
  EXPECT_EQ(log.buttons, (std::vector<std::string>{"272 1 " + at, "272 0 " + at})) << display;
}

TEST(WaylandStall, ADragCutByAStallIsReleasedWhenTheCompositorRuns) {
  WaylandSession s;
  if (s.first().empty() || s.second().empty())
    GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
  auto left = s.loggerOn(1);
  auto right = s.loggerOn(2);
  pointerUntilSentinel(s, *left, s.first(), 1);

  json drag = {{"id", "drag"}, {"op", "pointer"}, {"action", "drag"}, {"display", s.first()},
               {"x", 100}, {"y", 100}, {"toX", 700}, {"toY", 400}};
  const Clock::time_point sent = Clock::now();
  s.helper().writeLine(drag.dump());
  // The compositor stops as soon as the press has reached the window (some 30 ms in,
  // on an idle machine), cutting the drag's steps and release off.
  left->until([](const json& l) { return l["ev"] == "button" && l["state"] == 1; });
  Stall stall(s.sway().pid());
  auto [answer, took] = answerOf(s, sent);
  EXPECT_EQ(answer, json({{"id", "drag"}, {"ok", true}}));
  EXPECT_LT(took, ANSWER_BOUND) << seconds(took) << " s";
  std::printf("drag into a stalled compositor answered after %.2f s\n", seconds(took));

  // Requests while it is still stopped answer in the same bound: a click is skipped,
  // keys fail.
  for (const json& r : {json{{"id", "click"}, {"op", "pointer"}, {"display", s.second()},
                             {"x", 300}, {"y", 150}},
                        json{{"id", "type"}, {"op", "key"}, {"action", "type"}, {"text", "x"}}}) {
    const Clock::time_point asked = Clock::now();
    s.helper().writeLine(r.dump());
    auto [later, laterTook] = answerOf(s, asked);
    EXPECT_LT(laterTook, ANSWER_BOUND) << r.dump() << ": " << seconds(laterTook) << " s";
    if (r["op"] == "pointer")
      EXPECT_EQ(later["ok"], true) << later.dump();
    else
      EXPECT_EQ(later["error"], "could not create a key event") << later.dump();
  }
  stall.resumeAfter(STALL, s.sway());

  // The queued rest of the drag reaches the left window: the press has its release.
  auto dragged = left->until([](const json& l) { return l["ev"] == "button" && l["state"] == 0; });
  expectNothingHeld(dragged, "left");
  // The seat holds nothing: a click on the right window goes to the right window.
  expectClickLands(s, *right, s.second(), 2);
}

TEST(WaylandStall, AChordCutByAStallFailsAndLetsGoOfItsModifiers) {
  WaylandSession s;
  if (s.first().empty() || s.second().empty())
    GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
  auto left = s.loggerOn(1);
  auto right = s.loggerOn(2);  // made last: it has the keyboard focus

  // The compositor stops as the chord goes out: Control and Shift are pressed into it
  // and never confirmed.
  Stall stall(s.sway().pid());
  json chord = {{"id", "chord"}, {"op", "key"}, {"action", "press"}, {"keys", "ctrl+shift+t"}};
  const Clock::time_point sent = Clock::now();
  s.helper().writeLine(chord.dump());
  auto [answer, took] = answerOf(s, sent);
  EXPECT_EQ(answer["error"], "could not create a key event") << answer.dump();
  EXPECT_LT(took, ANSWER_BOUND) << seconds(took) << " s";
  std::printf("chord into a stalled compositor answered after %.2f s\n", seconds(took));
  stall.resumeAfter(STALL, s.sway());

  // Every key the chord pressed is released, the modifier state ends clear, and keys
  // typed next carry no modifier.
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", "k"}});
  auto keys = keysUntilSentinel(s, *right);
  expectNothingHeld(keys, "right");
  bool typed = false;
  for (const json& l : keys)
    if (l["ev"] == "key" && l["state"] == 1 && l["sym"] == 'k') {
      typed = true;
      EXPECT_EQ(l["mods"], json::array()) << l.dump();
    }
  EXPECT_TRUE(typed);
  // And the pointer is free: a click on the left window goes to the left window.
  expectClickLands(s, *left, s.first(), 1);
}

}  // namespace
