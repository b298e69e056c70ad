// The "pointer" op over the stand-in: gates, display choice, fields, and the whole
// event sequence of every action.
#include "computer/ops/pointer.h"

#include "tests/computer/ops/input_fixture.h"

namespace computer {
namespace {

using T = MouseEventType;

class PointerTest : public InputTest {};

TEST_F(PointerTest, GatesComeBeforeAnythingIsRead) {
  backend.system.trusted = false;
  expectRefused({{"op", "pointer"}, {"display", "404"}, {"action", "nope"}},
                "Accessibility permission has not been granted to Kestrovan.");
  EXPECT_EQ(backend.system.trustPrompts, std::vector<bool>{false});

  backend.system.trusted = true;
  backend.system.secureInput = true;  // not consulted by this op
  expectRefused({{"op", "pointer"}, {"display", "404"}, {"action", "nope"}}, "no such display");
  for (const char* display : {"09", " 9", "+9", ""})
    expectRefused({{"op", "pointer"}, {"display", display}}, "no such display");
  expectRefused({{"op", "pointer"}, {"action", "Click"}}, "unknown pointer action \"Click\"");
  expectRefused({{"op", "pointer"}, {"action", ""}}, "unknown pointer action \"\"");

  backend.system.displays = std::vector<platform::RawDisplay>{};
  expectRefused({{"op", "pointer"}}, "no such display");
}

TEST_F(PointerTest, BareRequestClicksLeftAtThePrimaryOrigin) {
  Json a = answer({{"id", 4}, {"op", "pointer"}});
  EXPECT_EQ(a, Json({{"id", 4}, {"ok", true}}));
  GlobalPoint origin{1440, 0};
  EXPECT_EQ(posted(), (std::vector<Posted>{
                          moved(origin),
                          mouse(T::LeftMouseDown, origin, MouseButton::Left, 1),
                          mouse(T::LeftMouseUp, origin, MouseButton::Left, 1),
                      }));
}

TEST_F(PointerTest, PixelsBecomeGlobalPointsOfTheChosenDisplay) {
  struct Case {
    Json request;
    GlobalPoint expected;
  } cases[] = {
      {{{"x", 200}, {"y", 100}}, {1540, 50}},                       // primary, scale 2
      {{{"x", 200}, {"y", 100}, {"display", 9}}, {1540, 50}},       // number: default
      {{{"x", 200}, {"y", 100}, {"display", "7"}}, {200, 100}},     // scale 1
      {{{"x", -10.5}, {"y", 5000}, {"display", "7"}}, {-10.5, 5000}},  // not clamped
      {{{"x", "200"}, {"y", nullptr}}, {1440, 0}},                  // wrong types: 0
  };
  for (auto& c : cases) {
    posted().clear();
    Json request = c.request;
    request["op"] = "pointer";
    request["action"] = "move";
    expectOk(request);
    EXPECT_EQ(posted(), std::vector<Posted>{moved(c.expected)}) << request.dump();
  }
}

TEST_F(PointerTest, ButtonNamesAreExact) {
  struct Case {
    Json button;
    MouseButton b;
    T down, up;
  } cases[] = {
      {"right", MouseButton::Right, T::RightMouseDown, T::RightMouseUp},
      {"middle", MouseButton::Center, T::OtherMouseDown, T::OtherMouseUp},
      {"left", MouseButton::Left, T::LeftMouseDown, T::LeftMouseUp},
      {"Right", MouseButton::Left, T::LeftMouseDown, T::LeftMouseUp},
      {"foo", MouseButton::Left, T::LeftMouseDown, T::LeftMouseUp},
      {2, MouseButton::Left, T::LeftMouseDown, T::LeftMouseUp},
  };
  for (auto& c : cases) {
    posted().clear();
    expectOk({{"op", "pointer"}, {"display", "7"}, {"x", 1}, {"y", 2}, {"button", c.button}});
    GlobalPoint p{1, 2};
    EXPECT_EQ(posted(), (std::vector<Posted>{moved(p), mouse(c.down, p, c.b, 1),
                                             mouse(c.up, p, c.b, 1)}))
        << c.button;
  }
  // A move always names the left button.
  posted().clear();
  expectOk({{"op", "pointer"}, {"action", "move"}, {"button", "right"}, {"display", "7"}});
  EXPECT_EQ(posted(), std::vector<Posted>{moved({0, 0})});
}

TEST_F(PointerTest, DoubleClickIsOneMoveAndTwoCountedPairs) {
  expectOk({{"op", "pointer"}, {"action", "double_click"}, {"display", "7"}, {"x", 5},
            {"y", 6}, {"button", "right"}});
  GlobalPoint p{5, 6};
  auto R = MouseButton::Right;
  EXPECT_EQ(posted(), (std::vector<Posted>{
                          moved(p),
                          mouse(T::RightMouseDown, p, R, 1),
                          mouse(T::RightMouseUp, p, R, 1),
                          mouse(T::RightMouseDown, p, R, 2),
                          mouse(T::RightMouseUp, p, R, 2),
                      }));
}

TEST_F(PointerTest, DragPassesTwelveStepsEightMillisecondsApart) {
  expectOk({{"op", "pointer"}, {"action", "drag"}, {"display", "7"}, {"toX", 120}, {"toY", 60},
            {"button", "middle"}});
  auto M = MouseButton::Center;
  std::vector<Posted> expected{moved({0, 0}), mouse(T::OtherMouseDown, {0, 0}, M)};
  for (int i = 1; i <= 12; ++i) {
    expected.push_back(mouse(T::OtherMouseDragged, {10.0 * i, 5.0 * i}, M));
    expected.push_back(pause(8000));
  }
  expected.push_back(mouse(T::OtherMouseUp, {120, 60}, M));
  EXPECT_EQ(posted(), expected);

  // Without an end point every step stays at the start; the last step is exactly the end
  // even where the interpolation would round.
  posted().clear();
  expectOk({{"op", "pointer"}, {"action", "drag"}, {"display", "7"}, {"x", 0.1}, {"y", 3}});
  ASSERT_EQ(posted().size(), 27u);
  for (size_t i = 2; i < 26; i += 2)
    EXPECT_EQ(posted()[i], mouse(T::LeftMouseDragged, {0.1, 3})) << i;
  posted().clear();
  expectOk({{"op", "pointer"}, {"action", "drag"}, {"display", "7"}, {"x", 0.1}, {"toX", 0.7}});
  EXPECT_EQ(posted()[24], mouse(T::LeftMouseDragged, {0.7, 0}));
  EXPECT_EQ(posted()[26], mouse(T::LeftMouseUp, {0.7, 0}));
}

TEST_F(PointerTest, ScrollPostsOneWheelEventAfterAMove) {
  struct Case {
    Json scrollX, scrollY;
    int32_t wheel1, wheel2;
  } cases[] = {
      {nullptr, 3, -3, 0},
      {2.7, nullptr, 0, 2},
      {-2.7, -1.5, 1, -2},
      {nullptr, nullptr, 0, 0},
      {"5", true, 0, 0},
      {-2147483648.0, 2147483648.0, INT32_MIN, INT32_MIN},
      {2147483647.9, -2147483647, INT32_MAX, INT32_MAX},
  };
  for (auto& c : cases) {
    posted().clear();
    Json request{{"op", "pointer"}, {"action", "scroll"}, {"display", "7"}, {"x", 4}, {"y", 8}};
    if (!c.scrollX.is_null()) request["scrollX"] = c.scrollX;
    if (!c.scrollY.is_null()) request["scrollY"] = c.scrollY;
    expectOk(request);
    EXPECT_EQ(posted(), (std::vector<Posted>{moved({4, 8}), scroll(c.wheel1, c.wheel2)}))
        << request.dump();
  }
}

TEST_F(PointerTest, ScrollAmountsBeyondTheWheelRangeAreRefused) {
  struct Case {
    const char* field;
    double value;
  } cases[] = {
      {"scrollX", 2147483648.0}, {"scrollX", -2147483649.0}, {"scrollY", -2147483648.0},
      {"scrollY", 2147483649.0}, {"scrollX", 1e300},         {"scrollY", -1e300},
      {"scrollX", 9.3e18},       {"scrollY", -9.3e18},
  };
  for (auto& c : cases)
    expectRefused({{"op", "pointer"}, {"action", "scroll"}, {c.field, c.value}},
                  "scroll amount out of range");
}

TEST_F(PointerTest, EventsThatCannotBeMadeAreSkippedSilently) {
  struct Case {
    int budget;
    size_t postedCount;  // of a double click: move, press, release, press, release
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}};
  for (auto& c : cases) {
    posted().clear();
    backend.system.eventBudget = c.budget;
    expectOk({{"op", "pointer"}, {"action", "double_click"}});
    EXPECT_EQ(posted().size(), c.postedCount) << c.budget;
  }
  // A drag keeps its pauses even when no event can be made.
  posted().clear();
  backend.system.eventBudget = 0;
  expectOk({{"op", "pointer"}, {"action", "drag"}});
  EXPECT_EQ(posted(), std::vector<Posted>(12, pause(8000)));
}

}  // namespace
}  // namespace computer
