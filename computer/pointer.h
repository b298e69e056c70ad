// Pointer input: display pixel positions turned into global points, synthetic mouse
// events posted through the platform seam, and the "pointer" op. Main thread only; the
// request is borrowed for the call, every event is made and dropped within it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "computer/displays.h"
#include "computer/platform/platform.h"
#include "computer/response.h"

namespace computer {

using platform::GlobalPoint;

// The display's pixel position (x, y) in the global display space:
// bounds origin + pixel / scale, on both axes. Not clamped.
GlobalPoint globalPoint(const DisplayInfo& display, double x, double y);

// A button with the event types that press, release and drag it.
struct ButtonEvents {
  platform::MouseButton button;
  platform::MouseEventType press;
  platform::MouseEventType release;
  platform::MouseEventType dragged;
};

// "right" and "middle" (exactly, case included); anything else is the left button.
ButtonEvents mouseButton(const std::optional<std::string>& name);

// Posts the event when there is one; an event that could not be made is skipped.
void post(const std::optional<platform::Event>& event);

void moveMouse(GlobalPoint to);
// A move, then `clicks` (at least 1) press/release pairs with click states 1..n.
void clickMouse(GlobalPoint at, const std::optional<std::string>& button, int64_t clicks);
// A move to `from`, a press, twelve dragged steps 8 ms apart ending at `to`, a release.
void dragMouse(GlobalPoint from, GlobalPoint to, const std::optional<std::string>& button);

// Whether "scrollX" (dx) and the negated "scrollY" (dy) fit the signed 32-bit wheels.
bool scrollFits(int64_t dx, int64_t dy);
// A move, then one wheel event in lines: wheel 1 = -dy, wheel 2 = dx. Amounts that do
// not fit (see scrollFits) post nothing.
void scrollMouse(GlobalPoint at, int64_t dx, int64_t dy);

// The "pointer" op: accessibility gate, display, action; answers ok or fail, never throws.
void pointerOp(const Json& request, const RequestId& id);

}  // namespace computer
