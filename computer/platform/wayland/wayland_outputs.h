// SPDX-License-Identifier: MIT
// A Wayland backend's view of the compositor's outputs, and the outputs as the seam's
// displays: one wl_output and its xdg-output per output global, kept while the
// connection lasts and refreshed on every display request. Main thread only; a backend
// owns one Outputs as a member (beside its Connection), which owns the records.
//
// The API: Outputs::refresh(link) reads the outputs afresh, find(id) looks one up as last
// read; activeDisplayList(), knownDisplayList(), screenName(id), displayIsBuiltin(id)
// answer the seam's display questions; pixelWidth/pixelHeight turn a mode upright.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"

struct wl_output;
struct zxdg_output_manager_v1;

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

// The output's pixel size in the layout's orientation: the mode turned by the transform.
int32_t pixelWidth(const OutputState& output);
int32_t pixelHeight(const OutputState& output);

struct TrackedOutput;  // an output's proxies and what each source said about it

class Outputs {
 public:
  explicit Outputs(Connection& connection);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Reads the outputs afresh (binding new ones, forgetting removed ones, one round trip
  // to the compositor) and returns them in announcement order. A compositor that does
  // not answer in time has told nothing new: the outputs stand as last read. Empty when
  // the connection failed.
  std::vector<const OutputState*> refresh(Link& link);

  // The output with that id as last read, or null.
  const OutputState* find(uint32_t id) const;

  // The outputs as the seam's displays, in announcement order; an empty list when there
  // is no connection to the compositor. A display's label is the output's description.
  std::optional<std::vector<platform::RawDisplay>> activeDisplayList();
  // The displays as last read, without asking the compositor.
  std::vector<platform::RawDisplay> knownDisplayList() const;
  std::optional<std::string> screenName(uint32_t displayId) const;
  bool displayIsBuiltin(uint32_t displayId) const;

  // Destroys the proxies (on the connection's drop hook, and before the backend closes
  // its connection).
  void forget();

 private:
  bool matchRegistry(Link& link);

  Connection& connection_;
  unsigned long generation_ = 0;
  zxdg_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<TrackedOutput>> tracked_;
};

}  // namespace computer::wayland
