// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_displays.h"

namespace computer::gnome {

GnomeDisplays::GnomeDisplays(GnomeBus& bus) : bus_(bus) {
  subscription_ = bus_.subscribe(nullptr, DISPLAY_CONFIG, "MonitorsChanged", DISPLAY_CONFIG_PATH,
                                 [this](GVariant*) {
                                   stale_ = true;
                                   ++changes_;
                                 });
}

GnomeDisplays::~GnomeDisplays() { bus_.unsubscribe(subscription_); }

std::optional<std::vector<platform::RawDisplay>> GnomeDisplays::list() {
  bus_.pump();
  Variant state = bus_.call(DISPLAY_CONFIG, DISPLAY_CONFIG_PATH, DISPLAY_CONFIG,
                            "GetCurrentState", nullptr, nullptr);
  auto monitors = parseCurrentState(state.get());
  if (!monitors) return std::nullopt;
  monitors_ = std::move(*monitors);
  stale_ = false;
  return rawDisplays(monitors_, ids_);
}

std::optional<MonitorState> GnomeDisplays::monitor(uint32_t id) {
  bus_.pump();
  if (stale_ && !list()) return std::nullopt;
  auto connector = ids_.connectorOf(id);
  if (!connector) return std::nullopt;
  for (const auto& m : monitors_)
    if (m.connector == *connector) return m;
  return std::nullopt;
}

std::vector<std::string> GnomeDisplays::connectors() const {
  std::vector<std::string> out;
  for (const auto& m : monitors_) out.push_back(m.connector);
  return out;
}

}  // namespace computer::gnome
