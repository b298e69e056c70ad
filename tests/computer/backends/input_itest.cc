// The "pointer" and "key" ops against a real X server (Xvfb) and a real client that
// logs what it receives (tests/support/input_logger.cc).
#include <gtest/gtest.h>

#include "tests/computer/backends/x11_input_session.h"

// Xlib last: its macros (None, Status, Bool) would clash with the test framework.
#include <X11/Xlib.h>

namespace {

using nlohmann::json;
using testing_support::InputSession;

bool isButton(const std::vector<std::string>& w) {
  return w[0] == "press" || w[0] == "release";
}

std::vector<std::string> buttonLines(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::string> out;
  for (auto& w : lines)
    if (isButton(w)) out.push_back(w[0] + " " + w[1] + " " + w[2] + " " + w[3]);
  return out;
}

TEST(InputX11, ClicksLandAtRootCoordinatesWithTheirButtons) {
  InputSession s;
  s.expectOk({{"op", "pointer"}, {"x", 100}, {"y", 200}});
  s.expectOk({{"op", "pointer"}, {"x", 300.4}, {"y", 400.6}, {"button", "right"}});
  s.expectOk({{"op", "pointer"}, {"action", "double_click"}, {"x", 50}, {"y", 60},
              {"button", "middle"}});
  s.expectOk({{"op", "pointer"}, {"action", "move"}, {"x", 7}, {"y", 8}, {"button", "right"}});
  auto lines = s.until([](auto& w) { return w[0] == "motion" && w[1] == "7" && w[2] == "8"; });
  EXPECT_EQ(buttonLines(lines), (std::vector<std::string>{
                                    "press 1 100 200", "release 1 100 200",
                                    "press 3 300 401", "release 3 300 401",
                                    "press 2 50 60", "release 2 50 60",
                                    "press 2 50 60", "release 2 50 60",
                                }));
}

TEST(InputX11, DragPassesItsIntermediatePoints) {
  InputSession s;
  s.expectOk({{"op", "pointer"}, {"action", "drag"}, {"x", 0}, {"y", 0}, {"toX", 120},
              {"toY", 60}});
  auto lines = s.until([](auto& w) { return w[0] == "release"; });
  std::vector<std::string> seen;
  for (auto& w : lines)
    seen.push_back(w[0] + " " + (w[0] == "motion" ? w[1] + " " + w[2] : w[1] + " " + w[2] + " " + w[3]));
  std::vector<std::string> expected{"press 1 0 0"};
  for (int i = 1; i <= 12; ++i)
    expected.push_back("motion " + std::to_string(10 * i) + " " + std::to_string(5 * i));
  expected.push_back("release 1 120 60");
  // The first move to (0, 0) may or may not show, depending on where the pointer was.
  if (!seen.empty() && seen.front() == "motion 0 0") seen.erase(seen.begin());
  EXPECT_EQ(seen, expected);
  // The dragged motions carry the held button.
  for (auto& w : lines) {
    if (w[0] == "motion" && w[1] != "0") {
      EXPECT_EQ(w[3], "100") << w[1];
    }
  }
}

TEST(InputX11, WheelButtonsAndCounts) {
  InputSession s;
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 10}, {"y", 10}, {"scrollY", 3}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 10}, {"y", 10}, {"scrollY", -2}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 10}, {"y", 10}, {"scrollX", 2.9}});
  s.expectOk({{"op", "pointer"}, {"action", "scroll"}, {"x", 10}, {"y", 10}, {"scrollX", -1}});
  json refused = s.request({{"op", "pointer"}, {"action", "scroll"}, {"scrollY", -2147483648.0}});
  EXPECT_EQ(refused["error"], "scroll amount out of range");
  s.expectOk({{"op", "pointer"}, {"action", "click"}, {"x", 1}, {"y", 1}});
  auto lines = s.until([](auto& w) { return w[0] == "release" && w[1] == "1"; });
  std::vector<std::string> presses;
  for (auto& w : lines)
    if (w[0] == "press") presses.push_back(w[1]);
  EXPECT_EQ(presses, (std::vector<std::string>{"5", "5", "5", "4", "4", "6", "6", "7", "1"}));
}

TEST(InputX11, PositionsFarOffScreenAreClamped) {
  InputSession s;
  for (double v : {1e300, -1e300, 40000.0, -40000.0})
    s.expectOk({{"op", "pointer"}, {"action", "move"}, {"x", v}, {"y", -v}});
  s.expectOk({{"op", "pointer"}, {"x", 1e300}, {"y", 1e300}, {"button", "right"}});
  auto lines = s.until([](auto& w) { return w[0] == "release"; });
  EXPECT_EQ(lines.back(), (std::vector<std::string>{"release", "3", "1023", "767", "400"}));
}

TEST(InputX11, ChordsArriveWithTheirModifierState) {
  InputSession s;
  struct Case {
    std::string chord, keysym, state;
  } cases[] = {
      {"ctrl+shift+t", "54", "5"},  // T with Shift and Control
      {"cmd+a", "61", "40"},        // Super is Mod4
      {"alt+F4", "ffc1", "8"},      // Alt is Mod1
      {"fn+f1", "ffbe", "0"},       // fn has no X key
      {"shift+return", "ff0d", "1"},
      {"left", "ff51", "0"},
      {"pagedown", "ff56", "0"},
      {"forwarddelete", "ffff", "0"},
      {"backspace", "ff08", "0"},
      {"ctrl+`", "60", "4"},
  };
  for (auto& c : cases) s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", c.chord}});
  auto lines = s.keysUntilSentinel();
  std::vector<std::string> got, expected;
  for (auto& w : lines) {
    // Modifier keys themselves arrive as key presses of their own; skip them.
    if (w[1] == "ffe1" || w[1] == "ffe3" || w[1] == "ffe9" || w[1] == "ffeb") continue;
    got.push_back(w[1] + "/" + w[2]);
  }
  for (auto& c : cases) expected.push_back(c.keysym + "/" + c.state);
  EXPECT_EQ(got, expected);
}

TEST(InputX11, TypedTextArrivesExactly) {
  InputSession s;
  const std::string texts[] = {
      "Hello, World! 0123456789 ~!@#$%^&*()_+{}|:\"<>? `-=[]\\;',./",
      "caf\xC3\xA9 na\xC3\xAFve \xC3\x9F \xC3\x85ngstr\xC3\xB6m \xC5\x93 \xC4\x9F",
      "\xE2\x86\x90\xE2\x86\x91\xE2\x86\x92\xE2\x86\x93 line\nnext\ttab",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE4\xB8\xAD\xE6\x96\x87 \xED\x95\x9C\xEA\xB5\xAD",
      "\xF0\x9F\x98\x80 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
      " \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xE2\x9D\xA4\xEF\xB8\x8F",
  };
  std::string all;
  for (auto& t : texts) {
    s.expectOk({{"op", "key"}, {"action", "type"}, {"text", t}});
    all += t;
  }
  EXPECT_EQ(InputSession::text(s.keysUntilSentinel()), all);
}

TEST(InputX11, ManyDistinctCharactersAtFullSpeed) {
  // Far more distinct characters than spare keycodes: every spare keycode is rebound
  // many times while the client is still catching up.
  InputSession s;
  std::string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 150; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
    if (cp % 7 == 0) text += "\xC3\xA9";  // and a character bound earlier, again
  }
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", text}});
  EXPECT_EQ(InputSession::text(s.keysUntilSentinel()), text);
}

TEST(InputX11, WithoutXTestBothOpsAskForAccessibility) {
  InputSession s({"-extension", "XTEST"});
  const std::string refused = "Accessibility permission has not been granted to Kestrovan.";
  EXPECT_EQ(s.request({{"op", "pointer"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "pointer"}, {"display", "404"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "key"}, {"action", "type"}, {"text", "x"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "key"}, {"action", "nonsense"}})["error"], refused);
}

}  // namespace
