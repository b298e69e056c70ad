// SPDX-License-Identifier: MIT
// The GNOME backend's display list: mutter's DisplayConfig read afresh on each request,
// with display ids kept stable in a table while their connectors stay. Main thread only;
// borrows the bus, owns the id table and the last layout read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "computer/platform/gnome/gnome_bus.h"
#include "computer/platform/gnome/gnome_display_state.h"

namespace computer::gnome {

class GnomeDisplays {
 public:
  explicit GnomeDisplays(GnomeBus& bus);
  ~GnomeDisplays();
  GnomeDisplays(const GnomeDisplays&) = delete;
  GnomeDisplays& operator=(const GnomeDisplays&) = delete;

  // Reads the layout; nullopt when DisplayConfig does not answer.
  std::optional<std::vector<platform::RawDisplay>> list();

  // The monitor behind a display id of the last list (read again when the layout
  // changed since); nullopt when no monitor has that id.
  std::optional<MonitorState> monitor(uint32_t id);

  // The connectors of the last list, in its order.
  std::vector<std::string> connectors() const;

  // Counts MonitorsChanged signals seen (delivered when the bus is pumped).
  unsigned long changes() const { return changes_; }

 private:
  GnomeBus& bus_;
  DisplayIds ids_;
  std::vector<MonitorState> monitors_;
  bool stale_ = true;
  unsigned long changes_ = 0;
  unsigned subscription_ = 0;
};

}  // namespace computer::gnome
