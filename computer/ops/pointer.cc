#include "computer/ops/pointer.h"

#include <cmath>
#include <limits>

#include "computer/ops/grants.h"
#include "computer/serve/request_fields.h"

namespace computer {

namespace {

using platform::MouseButton;
using platform::MouseEventType;

constexpr int DRAG_STEPS = 12;
constexpr uint32_t DRAG_PAUSE_MICROS = 8000;
constexpr int64_t WHEEL_MIN = std::numeric_limits<int32_t>::min();
constexpr int64_t WHEEL_MAX = std::numeric_limits<int32_t>::max();

std::optional<platform::Event> mouseEvent(platform::Backend& backend, MouseEventType type,
                                          const PointerAt& at, MouseButton button) {
  auto event = backend.makeMouseEvent(type, at.global, at.pixel, button);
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

PointerAt pointerAt(const DisplayInfo& display, double x, double y) {
  return {globalPoint(display, x, y), {display.id, x, y}};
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

void post(platform::Backend& backend, const std::optional<platform::Event>& event) {
  if (event) backend.postEvent(*event);
}

void moveMouse(platform::Backend& backend, const PointerAt& to) {
  post(backend, mouseEvent(backend, MouseEventType::MouseMoved, to, MouseButton::Left));
}

void clickMouse(platform::Backend& backend, const PointerAt& at,
                const std::optional<std::string>& button, int64_t clicks) {
  ButtonEvents b = mouseButton(button);
  moveMouse(backend, at);
  int64_t n = clicks >= 2 ? clicks : 1;
  for (int64_t i = 1; i <= n; ++i) {
    auto press = backend.makeMouseEvent(b.press, at.global, at.pixel, b.button);
    if (!press) return;
    auto release = backend.makeMouseEvent(b.release, at.global, at.pixel, b.button);
    if (!release) return;  // the press is dropped unposted
    press->clickState = i;
    release->clickState = i;
    backend.postEvent(*press);
    backend.postEvent(*release);
  }
}

void dragMouse(platform::Backend& backend, const PointerAt& from, const PointerAt& to,
               const std::optional<std::string>& button) {
  ButtonEvents b = mouseButton(button);
  moveMouse(backend, from);
  post(backend, mouseEvent(backend, b.press, from, b.button));
  for (int i = 1; i <= DRAG_STEPS; ++i) {
    double t = static_cast<double>(i) / DRAG_STEPS;
    PointerAt step = from;
    step.global = {(to.global.x - from.global.x) * t + from.global.x,
                   t * (to.global.y - from.global.y) + from.global.y};
    step.pixel.x = (to.pixel.x - from.pixel.x) * t + from.pixel.x;
    step.pixel.y = (to.pixel.y - from.pixel.y) * t + from.pixel.y;
    if (i == DRAG_STEPS) step = to;  // the last step lies exactly at the end point
    post(backend, mouseEvent(backend, b.dragged, step, b.button));
    backend.pause(DRAG_PAUSE_MICROS);
  }
  post(backend, mouseEvent(backend, b.release, to, b.button));
}

bool scrollFits(int64_t dx, int64_t dy) {
  return dx >= WHEEL_MIN && dx <= WHEEL_MAX && dy >= -WHEEL_MAX && dy <= -WHEEL_MIN;
}

void scrollMouse(platform::Backend& backend, const PointerAt& at, int64_t dx, int64_t dy) {
  if (!scrollFits(dx, dy)) return;
  moveMouse(backend, at);
  auto wheel = backend.makeScrollEvent(static_cast<int32_t>(-dy), static_cast<int32_t>(dx));
  if (wheel) backend.postEvent(*wheel);
}

void pointerOp(platform::Backend& backend, const Json& request, const RequestId& id) {
  if (!inputGranted(backend, false)) {
    fail(id, "Accessibility permission has not been granted to Kestrovan.");
    return;
  }
  auto display = findDisplay(backend, stringField(request, "display"));
  if (!display) {
    fail(id, "no such display");
    return;
  }
  std::string action = stringField(request, "action").value_or("click");
  double x = numberField(request, "x").value_or(0);
  double y = numberField(request, "y").value_or(0);
  auto button = stringField(request, "button");
  PointerAt p = pointerAt(*display, x, y);

  if (action == "move") {
    moveMouse(backend, p);
  } else if (action == "click") {
    clickMouse(backend, p, button, 1);
  } else if (action == "double_click") {
    clickMouse(backend, p, button, 2);
  } else if (action == "drag") {
    double toX = numberField(request, "toX").value_or(x);
    double toY = numberField(request, "toY").value_or(y);
    dragMouse(backend, p, pointerAt(*display, toX, toY), button);
  } else if (action == "scroll") {
    int64_t dx = wholeAmount(numberField(request, "scrollX"));
    int64_t dy = wholeAmount(numberField(request, "scrollY"));
    if (!scrollFits(dx, dy)) {
      fail(id, "scroll amount out of range");
      return;
    }
    scrollMouse(backend, p, dx, dy);
  } else {
    fail(id, "unknown pointer action \"" + action + "\"");
    return;
  }
  ok(id);
}

}  // namespace computer
