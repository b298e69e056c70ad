// SPDX-License-Identifier: MIT
// The "pointer" and "key" ops against every desktop of desktopSessions(): the real
// program and a real client that logs what it receives, shown on each display in turn.
// Cases that only one desktop has live in x11_*_itest.cc and wlroots_*_itest.cc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/support/desktop_session.h"
#include "tests/support/mixed_texts.h"

namespace {

using nlohmann::json;
using testing_support::DesktopSession;
using testing_support::Logged;
using testing_support::LoggingClient;
using testing_support::expectedText;
using testing_support::keysUntilSentinel;
using testing_support::typedText;
using testing_support::MIXED_TEXTS;
using Kind = testing_support::Logged::Kind;

class Input : public testing_support::SessionTest {};

std::string position(double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f", x, y);
  return buf;
}

// "press 1 201.00 101.00", "release 3 300.00 401.00".
std::vector<std::string> buttons(const std::vector<Logged>& records) {
  std::vector<std::string> out;
  for (const Logged& r : records)
    if (r.kind == Kind::Press || r.kind == Kind::Release)
      out.push_back(std::string(r.kind == Kind::Press ? "press " : "release ") +
                    std::to_string(r.button) + " " + position(r.x, r.y));
  return out;
}

// The wheel steps, consecutive ones of one axis and direction added up: "y 3", "x -2".
std::vector<std::string> wheel(const std::vector<Logged>& records) {
  std::vector<std::pair<char, int>> runs;
  for (const Logged& r : records) {
    if (r.kind != Kind::Wheel) continue;
    if (!runs.empty() && runs.back().first == r.axis && (runs.back().second > 0) == (r.steps > 0))
      runs.back().second += r.steps;
    else
      runs.emplace_back(r.axis, r.steps);
  }
  std::vector<std::string> out;
  for (auto& [axis, steps] : runs) out.push_back(std::string(1, axis) + " " + std::to_string(steps));
  return out;
}

json with(json request, const json& more) {
  request.update(more);
  return request;
}

// Moves to a pixel no case uses and reads the client up to that motion; the client's
// window is then under the pointer. A window that has only just appeared may miss the
// first move (the compositor maps it a moment after it shows): then the pointer moves
// off and back.
std::vector<Logged> pointerUntilSentinel(DesktopSession& s, LoggingClient& client,
                                         const std::string& display) {
  std::vector<Logged> records;
  json moveTo = {{"op", "pointer"}, {"action", "move"}, {"display", display}};
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) s.expectOk(with(moveTo, {{"x", 998}, {"y", 332}}));
    s.expectOk(with(moveTo, {{"x", 999}, {"y", 333}}));
    while (auto r = client.next(std::chrono::seconds(2))) {
      records.push_back(*r);
      if (r->kind == Kind::Motion && std::abs(r->x - 999) < 0.01 && std::abs(r->y - 333) < 0.01)
        return records;
    }
  }
  ADD_FAILURE() << "the client never saw the pointer at the sentinel";
  return records;
}

TEST_P(Input, ClicksLandOnEachDisplayAtTheirPixelsWithTheirButtons) {
  DesktopSession& s = session();
  if (s.displayIds().empty()) GTEST_SKIP() << "the helper lists no displays";
  for (const std::string& display : s.displayIds()) {
    SCOPED_TRACE("display " + display);
    auto client = s.showLogger(display);
    pointerUntilSentinel(s, *client, display);
    json at = {{"op", "pointer"}, {"display", display}};
    s.expectOk(with(at, {{"x", 201}, {"y", 101}}));
    s.expectOk(with(at, {{"x", 300.4}, {"y", 400.6}, {"button", "right"}}));
    s.expectOk(with(at, {{"action", "double_click"}, {"x", 50}, {"y", 60}, {"button", "middle"}}));
    s.expectOk(with(at, {{"x", 7}, {"y", 5}, {"button", "middle"}}));
    // A move presses nothing, whatever button it names.
    s.expectOk(with(at, {{"action", "move"}, {"x", 7}, {"y", 8}, {"button", "right"}}));
    auto records = pointerUntilSentinel(s, *client, display);
    // A fraction of a pixel may reach the client (Wayland) or round to the nearest pixel
    // (X): either way within half a pixel of the point asked for.
    for (Logged& r : records)
      if (r.button == 3 && std::abs(r.x - 300.4) <= 0.5 && std::abs(r.y - 400.6) <= 0.5) {
        r.x = 300.4;
        r.y = 400.6;
      }
    EXPECT_EQ(buttons(records), (std::vector<std::string>{
                                    "press 1 201.00 101.00", "release 1 201.00 101.00",
                                    "press 3 300.40 400.60", "release 3 300.40 400.60",
                                    "press 2 50.00 60.00", "release 2 50.00 60.00",
                                    "press 2 50.00 60.00", "release 2 50.00 60.00",
                                    "press 2 7.00 5.00", "release 2 7.00 5.00",
                                }));
    for (const Logged& r : records) {
      if (r.kind == Kind::Motion) {
        EXPECT_TRUE(r.held.empty()) << position(r.x, r.y);
      }
    }
  }
}

TEST_P(Input, WheelStepsKeepTheirAxisSignAndCount) {
  DesktopSession& s = session();
  if (s.displayIds().empty()) GTEST_SKIP() << "the helper lists no displays";
  for (const std::string& display : s.displayIds()) {
    SCOPED_TRACE("display " + display);
    auto client = s.showLogger(display);
    pointerUntilSentinel(s, *client, display);
    json at = {{"op", "pointer"}, {"action", "scroll"}, {"display", display}, {"x", 50}, {"y", 60}};
    s.expectOk(with(at, {{"scrollY", 3}}));
    s.expectOk(with(at, {{"scrollY", -2}}));
    s.expectOk(with(at, {{"scrollX", 2.9}}));
    s.expectOk(with(at, {{"scrollX", -1}}));
    json refused = s.request(with(at, {{"scrollY", -2147483648.0}}));
    EXPECT_EQ(refused["error"], "scroll amount out of range");
    auto records = pointerUntilSentinel(s, *client, display);
    // Down is a positive vertical step; a positive horizontal amount scrolls left.
    EXPECT_EQ(wheel(records), (std::vector<std::string>{"y 3", "y -2", "x -2", "x 1"}));
    EXPECT_EQ(buttons(records), std::vector<std::string>{}) << "the wheel pressed a button";
  }
}

TEST_P(Input, DragPassesItsPointsWithTheButtonHeld) {
  DesktopSession& s = session();
  if (s.displayIds().empty()) GTEST_SKIP() << "the helper lists no displays";
  for (const std::string& display : s.displayIds()) {
    SCOPED_TRACE("display " + display);
    auto client = s.showLogger(display);
    pointerUntilSentinel(s, *client, display);
    s.expectOk({{"op", "pointer"}, {"action", "drag"}, {"display", display}, {"x", 0},
                {"y", 0}, {"toX", 120}, {"toY", 60}});
    auto records = client->until([](const Logged& r) { return r.kind == Kind::Release; });
    // From the press on: the press, twelve steps with the button held, the release.
    std::vector<std::string> seen, expected{"press 1 0.00 0.00"};
    bool pressed = false;
    for (const Logged& r : records) {
      if (r.kind == Kind::Press) pressed = true;
      if (!pressed) continue;
      if (r.kind == Kind::Motion) {
        seen.push_back("motion " + position(r.x, r.y));
        EXPECT_EQ(r.held, std::set<int>{1}) << position(r.x, r.y);
      } else if (r.kind == Kind::Press || r.kind == Kind::Release) {
        seen.push_back(buttons({r}).front());
      }
    }
    for (int i = 1; i <= 12; ++i) expected.push_back("motion " + position(10.0 * i, 5.0 * i));
    expected.push_back("release 1 120.00 60.00");
    EXPECT_EQ(seen, expected);
  }
}

TEST_P(Input, ChordsArriveWithTheirModifierState) {
  DesktopSession& s = session();
  auto client = s.showLogger(s.displayIds().empty() ? "" : s.displayIds().front());
  struct Case {
    std::string chord;
    uint32_t keysym;
    std::set<std::string> modifiers;
  } cases[] = {
      {"ctrl+shift+t", 'T', {"Shift", "Control"}},
      {"cmd+a", 'a', {"Mod4"}},       // Super is Mod4
      {"alt+F4", 0xffc1, {"Mod1"}},   // Alt is Mod1
      {"fn+f1", 0xffbe, {}},          // fn is no key of its own
      {"shift+return", 0xff0d, {"Shift"}},
      {"shift+1", '!', {"Shift"}},
      {"left", 0xff51, {}},
      {"pagedown", 0xff56, {}},
      {"forwarddelete", 0xffff, {}},
      {"backspace", 0xff08, {}},
      {"ctrl+`", '`', {"Control"}},
      {"A", 'a', {}},                 // a key name, not a character
  };
  for (auto& c : cases) s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", c.chord}});
  auto describe = [](uint32_t keysym, const std::set<std::string>& modifiers) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", keysym);
    std::string out = buf;
    for (auto& m : modifiers) out += "+" + m;
    return out;
  };
  std::vector<std::string> got, expected;
  for (const Logged& r : keysUntilSentinel(s, *client)) {
    // The compositor may send the pointer's entry into the new window at any moment.
    if (r.kind != Logged::Kind::Key) continue;
    // Modifier keys themselves arrive as key presses of their own; skip them.
    bool modifierKey = r.keysym == 0xffe1 || r.keysym == 0xffe3 || r.keysym == 0xffe9 ||
                       r.keysym == 0xffeb;
    if (!modifierKey) got.push_back(describe(r.keysym, r.modifiers));
  }
  for (auto& c : cases) expected.push_back(describe(c.keysym, c.modifiers));
  EXPECT_EQ(got, expected);
}

TEST_P(Input, TypedTextOfEveryScriptArrivesExactly) {
  DesktopSession& s = session();
  auto client = s.showLogger(s.displayIds().empty() ? "" : s.displayIds().front());
  std::string all;
  for (const std::string& t : MIXED_TEXTS) {
    s.expectOk({{"op", "key"}, {"action", "type"}, {"text", t}});
    all += expectedText(t);
  }
  EXPECT_EQ(typedText(keysUntilSentinel(s, *client)), all);
}

TEST_P(Input, ManyDistinctCharactersArriveExactlyAtFullSpeed) {
  // Far more distinct characters than spare keys or one keymap holds, with earlier ones
  // coming back while the client is still catching up.
  DesktopSession& s = session();
  auto client = s.showLogger(s.displayIds().empty() ? "" : s.displayIds().front());
  std::string many;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 400; ++cp) {
    many += static_cast<char>(0xE0 | (cp >> 12));
    many += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    many += static_cast<char>(0x80 | (cp & 0x3F));
    if (cp % 7 == 0) many += "\u00e9\u65e5";
  }
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", many}});
  EXPECT_EQ(typedText(keysUntilSentinel(s, *client)), many);
}

INSTANTIATE_TEST_SUITE_P(, Input, ::testing::ValuesIn(testing_support::desktopSessions()),
                         testing_support::sessionName);

}  // namespace
