#include "computer/pointer.h"

#include <cmath>
#include <limits>

#include "computer/grants.h"
#include "computer/request_fields.h"

namespace computer {

namespace {

using platform::MouseButton;
using platform::MouseEventType;

constexpr int DRAG_STEPS = 12;
constexpr uint32_t DRAG_PAUSE_MICROS = 8000;
constexpr int64_t WHEEL_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t WHEEL_MAX = std::numeric_limits<int32_t>::max();

std::optional<platform::Event> mouseEvent(MouseEventType type, GlobalPoint at,
                                          MouseButton button) {
  auto event = platform::makeMouseEvent(type, at, button);
  if (!event) return std::nullopt;
  return platform::Event(*event);
}

// A scroll amount as a whole number, the fraction dropped toward zero. Amounts beyond
// the int64 range (and non-finite ones) become a value outside the wheel range, so
// they are refused rather than converted with undefined behaviour.
int64_t wholeAmount(const std::optional<double>& value) {
  if (!value) return 0;
  double t = std::trunc(*value);
  if (!(t > -9.0e18)) return std::numeric_limits<int64_t>::min();
  if (!(t < 9.0e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(t);
}

}  // namespace

GlobalPoint globalPoint(const DisplayInfo& display, double x, double y) {
  return {display.bounds.x + x / display.scale, display.bounds.y + y / display.scale};
}

ButtonEvents mouseButton(const std::optional<std::string>& name) {
  if (name == "right")
    return {MouseButton::Right, MouseEventType::RightMouseDown, MouseEventType::RightMouseUp,
            MouseEventType::RightMouseDragged};
  if (name == "middle")
    return {MouseButton::Center, MouseEventType::OtherMouseDown, MouseEventType::OtherMouseUp,
            MouseEventType::OtherMouseDragged};
  return {MouseButton::Left, MouseEventType::LeftMouseDown, MouseEventType::LeftMouseUp,
          MouseEventType::LeftMouseDragged};
}

void post(const std::optional<platform::Event>& event) {
  if (event) platform::postEvent(*event);
}

void moveMouse(GlobalPoint to) {
  post(mouseEvent(MouseEventType::MouseMoved, to, MouseButton::Left));
}

void clickMouse(GlobalPoint at, const std::optional<std::string>& button, int64_t clicks) {
  ButtonEvents b = mouseButton(button);
  moveMouse(at);
  int64_t n = clicks >= 2 ? clicks : 1;
  for (int64_t i = 1; i <= n; ++i) {
    auto press = platform::makeMouseEvent(b.press, at, b.button);
    if (!press) return;
    auto release = platform::makeMouseEvent(b.release, at, b.button);
    if (!release) return;  // the press is dropped unposted
    press->clickState = i;
    release->clickState = i;
    platform::postEvent(*press);
    platform::postEvent(*release);
  }
}

void dragMouse(GlobalPoint from, GlobalPoint to, const std::optional<std::string>& button) {
  ButtonEvents b = mouseButton(button);
  moveMouse(from);
  post(mouseEvent(b.press, from, b.button));
  for (int i = 1; i <= DRAG_STEPS; ++i) {
    double t = static_cast<double>(i) / DRAG_STEPS;
    GlobalPoint step{(to.x - from.x) * t + from.x, t * (to.y - from.y) + from.y};
    if (i == DRAG_STEPS) step = to;  // the last step lies exactly at the end point
    post(mouseEvent(b.dragged, step, b.button));
    platform::pauseMicroseconds(DRAG_PAUSE_MICROS);
  }
  post(mouseEvent(b.release, to, b.button));
}

bool scrollFits(int64_t dx, int64_t dy) {
  return dx >= WHEEL_MIN && dx <= WHEEL_MAX && dy >= -WHEEL_MAX && dy <= -WHEEL_MIN;
}

void scrollMouse(GlobalPoint at, int64_t dx, int64_t dy) {
  if (!scrollFits(dx, dy)) return;
  moveMouse(at);
  auto wheel = platform::makeScrollEvent(static_cast<int32_t>(-dy), static_cast<int32_t>(dx));
  if (wheel) platform::postEvent(*wheel);
}

void pointerOp(const Json& request, const RequestId& id) {
  if (!inputGranted(false)) {
    fail(id, "Accessibility permission has not been granted to Kestrovan.");
    return;
  }
  auto display = findDisplay(stringField(request, "display"));
  if (!display) {
    fail(id, "no such display");
    return;
  }
  std::string action = stringField(request, "action").value_or("click");
  double x = numberField(request, "x").value_or(0);
  double y = numberField(request, "y").value_or(0);
  auto button = stringField(request, "button");
  GlobalPoint p = globalPoint(*display, x, y);

  if (action == "move") {
    moveMouse(p);
  } else if (action == "click") {
    clickMouse(p, button, 1);
  } else if (action == "double_click") {
    clickMouse(p, button, 2);
  } else if (action == "drag") {
    double toX = numberField(request, "toX").value_or(x);
    double toY = numberField(request, "toY").value_or(y);
    dragMouse(p, globalPoint(*display, toX, toY), button);
  } else if (action == "scroll") {
    int64_t dx = wholeAmount(numberField(request, "scrollX"));
    int64_t dy = wholeAmount(numberField(request, "scrollY"));
    if (!scrollFits(dx, dy)) {
      fail(id, "scroll amount out of range");
      return;
    }
    scrollMouse(p, dx, dy);
  } else {
    fail(id, "unknown pointer action \"" + action + "\"");
    return;
  }
  ok(id);
}

}  // namespace computer
