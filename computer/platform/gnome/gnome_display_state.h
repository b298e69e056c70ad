// SPDX-License-Identifier: MIT
// Mutter's display layout (DisplayConfig.GetCurrentState) read into plain records, and
// the table of stable display ids. Pure; any thread; the caller owns what it is given.
#pragma once

#include <glib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/backend.h"

namespace computer::gnome {

// One monitor that shows part of the layout, in the order mutter lists the logical
// monitors (and, within one, its monitors).
struct MonitorState {
  std::string connector;    // such as "DP-1" or "Meta-0"
  std::string label;        // display-name, else the connector
  bool builtin = false;
  int64_t pixelWidth = 0;   // current mode, turned as the layout shows it
  int64_t pixelHeight = 0;
  bool hasMode = false;
  int32_t x = 0, y = 0;     // logical position in the layout
  double logicalWidth = 0;  // size in the layout
  double logicalHeight = 0;
  bool primary = false;
};

// Reads GetCurrentState's reply, type (ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}).
// Layout mode 1 (logical) gives a monitor pixels / scale of layout; mode 2 (physical)
// its pixels. nullopt when the value has another type.
std::optional<std::vector<MonitorState>> parseCurrentState(GVariant* state);

// Decimal 32-bit ids derived from connector names, each kept while its connector stays
// in the layout, so that a display keeps its id across layout changes and restarts of
// the compositor. Two connectors never share an id.
class DisplayIds {
 public:
  uint32_t idFor(const std::string& connector);
  std::optional<std::string> connectorOf(uint32_t id) const;
  // Forgets connectors that are no longer in the layout.
  void keepOnly(const std::vector<MonitorState>& monitors);

 private:
  std::map<std::string, uint32_t> ids_;
};

// The displays the core sees: bounds in layout points, mode in pixels with the layout
// width as its point width (so scale = pixels / layout width), primary as mutter says.
std::vector<platform::RawDisplay> rawDisplays(const std::vector<MonitorState>& monitors,
                                              DisplayIds& ids);

}  // namespace computer::gnome
