// Pointer input: display pixel positions turned into global points, synthetic mouse
// events posted through the platform seam, and the "pointer" op. Main thread only; the
// request is borrowed for the call, every event is made and dropped within it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "computer/ops/displays.h"
#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

using platform::GlobalPoint;

// Where a pointer event lands: the global point, and the display and pixel it was asked
// at (for backends that move the pointer per display).
struct PointerAt {
  GlobalPoint global;
  platform::DisplayPoint pixel;
};

// The point at pixel (x, y) of the display, in global points: the display's origin plus
// the pixel offset divided by the display's scale.
GlobalPoint globalPoint(const DisplayInfo& display, double x, double y);
PointerAt pointerAt(const DisplayInfo& display, double x, double y);

// The button's event types: press, release, dragged.
struct ButtonEvents {
  platform::MouseButton button;
  platform::MouseEventType press;
  platform::MouseEventType release;
  platform::MouseEventType dragged;
};

// "right", "middle"; anything else (or none) is the left button.
ButtonEvents mouseButton(const std::optional<std::string>& name);

// Posts the event when there is one.
void post(platform::Backend& backend, const std::optional<platform::Event>& event);

void moveMouse(platform::Backend& backend, const PointerAt& to);
// Moves there, then `clicks` press/release pairs with click states 1..clicks (one pair
// for fewer than two).
void clickMouse(platform::Backend& backend, const PointerAt& at,
                const std::optional<std::string>& button, int64_t clicks);
// Moves to `from`, presses, moves in DRAG_STEPS even steps with a pause after each, the
// last exactly at `to`, releases.
void dragMouse(platform::Backend& backend, const PointerAt& from, const PointerAt& to,
               const std::optional<std::string>& button);
// Whether whole scroll amounts fit the wheel fields (the vertical one is negated).
bool scrollFits(int64_t dx, int64_t dy);
// Moves there, then one wheel event: vertical -dy, horizontal dx lines.
void scrollMouse(platform::Backend& backend, const PointerAt& at, int64_t dx, int64_t dy);

void pointerOp(platform::Backend& backend, const Json& request, const RequestId& id);

}  // namespace computer
