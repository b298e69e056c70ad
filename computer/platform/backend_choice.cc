#include "computer/platform/backend.h"

namespace computer::platform {

namespace {

std::optional<BackendKind> overridden(const BackendFacts& facts) {
  if (facts.override == "x11") return BackendKind::X11;
  if (facts.override == "wayland") return BackendKind::Wayland;
  return std::nullopt;
}

}  // namespace

BackendKind chooseBackend(const BackendFacts& facts) {
  if (std::optional<BackendKind> kind = overridden(facts)) return *kind;
  if (facts.waylandDisplaySet && facts.waylandUsable) return BackendKind::Wayland;
  if (facts.x11DisplaySet) return BackendKind::X11;
  if (facts.waylandDisplaySet) return BackendKind::Wayland;
  return BackendKind::X11;
}

bool needsWaylandProbe(const BackendFacts& facts) {
  return !overridden(facts) && facts.waylandDisplaySet && facts.x11DisplaySet;
}

}  // namespace computer::platform
