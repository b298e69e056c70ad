// The display inventory: the active displays as records, their names, the choice of
// one display for a request, and the "displays" op. Main thread only; read afresh on
// every call, nothing kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

// One active display. Immutable once built.
struct DisplayInfo {
  uint32_t id = 0;
  std::string label;
  int64_t width = 0;   // pixels of the current mode
  int64_t height = 0;
  double scale = 1.0;  // pixels per point on the horizontal axis, always > 0
  platform::Rect bounds;  // global points
  bool primary = false;

  // {"id" (decimal string), "label", "width", "height", "scale", "originX",
  //  "originY" (truncated toward zero), "primary"}
  Json json() const;
};

// Every active display in system order; empty on an enumeration error.
std::vector<DisplayInfo> activeDisplays(platform::Backend& backend);

// The windowing system's name, else "Built-in Display", else "Display <id>".
std::string displayName(platform::Backend& backend, uint32_t id);

// With no text: the first primary display, else the first display, else nothing.
// With a text: the first display whose decimal id equals it exactly. The label is left
// empty: the ops that choose a display never answer with its name.
std::optional<DisplayInfo> findDisplay(platform::Backend& backend,
                                       const std::optional<std::string>& text);

// The "displays" op: {"displays": [...]}; never fails, needs no permission.
void displaysOp(platform::Backend& backend, const Json& request, const RequestId& id);

}  // namespace computer
