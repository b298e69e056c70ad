// The Wayland backend's view of the compositor's outputs: one wl_output and its
// xdg-output per output global, kept for the life of the connection and refreshed on
// every display request. Main thread only; the records belong to this unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"

struct wl_output;

namespace computer::wayland {

// What the compositor last said about one output.
struct OutputState {
  uint32_t globalName = 0;    // the display id: stable while the output exists
  wl_output* output = nullptr;
  std::string name;           // such as "HEADLESS-1" or "DP-1"
  std::string description;    // make and model as the compositor words them
  int32_t modeWidth = 0;      // current mode in pixels, before the transform
  int32_t modeHeight = 0;
  int32_t transform = 0;      // wl_output.transform
  int32_t integerScale = 1;   // wl_output.scale, for compositors without xdg-output
  int32_t geometryX = 0, geometryY = 0;
  std::optional<int32_t> logicalX, logicalY, logicalWidth, logicalHeight;
};

// Reads the outputs afresh (binding new ones, forgetting removed ones, one round trip to
// the compositor) and returns them in announcement order. Empty without a connection.
std::vector<const OutputState*> refreshOutputs(Link& link);

// The output with that id as last refreshed, or null.
const OutputState* findOutput(uint32_t id);

// The output's pixel size in the layout's orientation: the mode turned by the transform.
int32_t pixelWidth(const OutputState& output);
int32_t pixelHeight(const OutputState& output);

// The outputs as the seam's displays, in announcement order; nullopt when there is no
// connection to the compositor. A display's label is the output's description.
std::optional<std::vector<platform::RawDisplay>> activeDisplayList();
// The displays as last refreshed, without asking the compositor.
std::vector<platform::RawDisplay> knownDisplayList();
std::optional<std::string> screenName(uint32_t displayId);
bool displayIsBuiltin(uint32_t displayId);

}  // namespace computer::wayland
