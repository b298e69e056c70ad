// SPDX-License-Identifier: MIT
// The pointer side of wlroots input: the virtual pointer moves with motion_absolute over
// the extent of the output layout, in 1/256 of a logical pixel; buttons carry Linux
// button codes; the wheel is one axis event per direction with its count of discrete
// steps. Every event ends with a frame.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "computer/platform/wlroots/wlroots_devices.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace computer::wayland {

using platform::GlobalPoint;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::ScrollEvent;

namespace {

// Positions go to the compositor in this fraction of a logical pixel, the precision
// with which clients receive them.
constexpr double POSITION_STEPS = 256;

// At most this many wheel steps per direction and event, as on X11.
constexpr int32_t WHEEL_STEP_CAP = 1000;

// The axis length of one wheel step, the value wheel mice report on Wayland.
constexpr double AXIS_PER_STEP = 15;

struct LayoutBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// The extent of all outputs in logical coordinates, the space of global points, as the
// request that posts the event last read them.
std::optional<LayoutBox> layoutBox(Outputs& outputs) {
  std::vector<RawDisplay> displays = outputs.knownDisplayList();
  if (displays.empty()) displays = outputs.activeDisplayList().value_or(std::vector<RawDisplay>{});
  if (displays.empty()) return std::nullopt;
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const RawDisplay& display : displays) {
    left = std::min(left, display.bounds.x);
    top = std::min(top, display.bounds.y);
    right = std::max(right, display.bounds.x + display.bounds.width);
    bottom = std::max(bottom, display.bounds.y + display.bounds.height);
  }
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return LayoutBox{left, top, right - left, bottom - top};
}

// A position along one axis in half steps, at the middle of its step: the pointer then
// lies inside the pixel asked for, never on the edge between two outputs, which a
// compositor may give to either side.
uint32_t axisPosition(double global, double origin, uint32_t steps) {
  double v = std::round((global - origin) * POSITION_STEPS);
  if (!(v > 0)) v = 0;  // NaN too
  if (v >= steps) v = steps - 1;
  return static_cast<uint32_t>(v) * 2 + 1;
}

void moveTo(VirtualDevices& d, Outputs& outputs, GlobalPoint at) {
  auto box = layoutBox(outputs);
  if (!box) return;
  uint32_t xSteps = static_cast<uint32_t>(std::round(box->width * POSITION_STEPS));
  uint32_t ySteps = static_cast<uint32_t>(std::round(box->height * POSITION_STEPS));
  if (xSteps == 0 || ySteps == 0) return;
  zwlr_virtual_pointer_v1_motion_absolute(d.pointer, nowMillis(),
                                          axisPosition(at.x, box->x, xSteps),
                                          axisPosition(at.y, box->y, ySteps), xSteps * 2,
                                          ySteps * 2);
  zwlr_virtual_pointer_v1_frame(d.pointer);
  d.at = at;
}

uint32_t linuxButton(MouseButton button) {
  switch (button) {
    case MouseButton::Right: return BTN_RIGHT;
    case MouseButton::Center: return BTN_MIDDLE;
    case MouseButton::Left: break;
  }
  return BTN_LEFT;
}

bool isPress(MouseEventType type) {
  return type == MouseEventType::LeftMouseDown || type == MouseEventType::RightMouseDown ||
         type == MouseEventType::OtherMouseDown;
}

bool isRelease(MouseEventType type) {
  return type == MouseEventType::LeftMouseUp || type == MouseEventType::RightMouseUp ||
         type == MouseEventType::OtherMouseUp;
}

}  // namespace

void postMouse(VirtualDevices& d, Outputs& outputs, const MouseEvent& event) {
  // Button events carry no position: the pointer moves first unless it is there.
  if (!(isPress(event.type) || isRelease(event.type)) || d.at != event.at) moveTo(d, outputs, event.at);
  if (isPress(event.type)) button(d, linuxButton(event.button), true);
  if (isRelease(event.type)) button(d, linuxButton(event.button), false);
}

namespace {

// One wheel direction: `steps` > 0 scrolls down or right, the Wayland axis signs.
void wheel(VirtualDevices& d, uint32_t axis, int64_t steps) {
  if (steps == 0) return;
  steps = std::clamp<int64_t>(steps, -WHEEL_STEP_CAP, WHEEL_STEP_CAP);
  zwlr_virtual_pointer_v1_axis_discrete(d.pointer, nowMillis(), axis,
                                        wl_fixed_from_double(AXIS_PER_STEP * steps),
                                        static_cast<int32_t>(steps));
}

}  // namespace

// Wheel 1 > 0 scrolls up, wheel 2 > 0 scrolls left: both the opposite of Wayland's axes.
void postScroll(VirtualDevices& d, const ScrollEvent& event) {
  if (event.wheel1 == 0 && event.wheel2 == 0) return;
  zwlr_virtual_pointer_v1_axis_source(d.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  wheel(d, WL_POINTER_AXIS_VERTICAL_SCROLL, -static_cast<int64_t>(event.wheel1));
  wheel(d, WL_POINTER_AXIS_HORIZONTAL_SCROLL, -static_cast<int64_t>(event.wheel2));
  zwlr_virtual_pointer_v1_frame(d.pointer);
}

}  // namespace computer::wayland
