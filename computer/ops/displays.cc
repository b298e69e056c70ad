#include "computer/ops/displays.h"

#include <cmath>

namespace computer {

namespace {

// Truncates toward zero, saturating instead of overflowing for absurd values.
int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(value));
}

}  // namespace

Json DisplayInfo::json() const {
  Json object = Json::object();
  object["id"] = std::to_string(id);
  object["label"] = label;
  object["width"] = width;
  object["height"] = height;
  object["scale"] = scale;
  object["originX"] = truncated(bounds.x);
  object["originY"] = truncated(bounds.y);
  object["primary"] = primary;
  return object;
}

namespace {

DisplayInfo makeInfo(platform::Backend& backend, const platform::RawDisplay& raw,
                     bool labelled) {
  DisplayInfo info;
  info.id = raw.id;
  info.bounds = raw.bounds;
  double pointWidth;
  if (raw.mode) {
    info.width = raw.mode->pixelWidth;
    info.height = raw.mode->pixelHeight;
    pointWidth = raw.mode->pointWidth;
  } else {
    info.width = truncated(raw.bounds.width);
    info.height = truncated(raw.bounds.height);
    pointWidth = static_cast<double>(truncated(raw.bounds.width));
  }
  double scale = pointWidth > 0 ? static_cast<double>(info.width) / pointWidth : 1.0;
  // NaN fails the comparison too; an infinite ratio (a vanishing point width) would
  // make the whole answer unwritable, so it counts as no ratio.
  info.scale = (scale > 0 && std::isfinite(scale)) ? scale : 1.0;
  if (labelled) info.label = displayName(backend, raw.id);
  info.primary = raw.main;
  return info;
}

// The active displays; with `labelled` false their labels stay empty, which spares the
// several server round trips a display's name costs.
std::vector<DisplayInfo> listDisplays(platform::Backend& backend, bool labelled) {
  std::vector<DisplayInfo> displays;
  std::optional<std::vector<platform::RawDisplay>> raw = backend.activeDisplayList();
  if (!raw) return displays;
  displays.reserve(raw->size());
  for (const platform::RawDisplay& display : *raw)
    displays.push_back(makeInfo(backend, display, labelled));
  return displays;
}

}  // namespace

std::vector<DisplayInfo> activeDisplays(platform::Backend& backend) {
  return listDisplays(backend, true);
}

std::string displayName(platform::Backend& backend, uint32_t id) {
  if (std::optional<std::string> name = backend.screenName(id)) return *name;
  if (backend.displayIsBuiltin(id)) return "Built-in Display";
  return "Display " + std::to_string(id);
}

std::optional<DisplayInfo> findDisplay(platform::Backend& backend,
                                       const std::optional<std::string>& text) {
  std::vector<DisplayInfo> displays = listDisplays(backend, false);
  if (!text) {
    for (const DisplayInfo& display : displays)
      if (display.primary) return display;
    if (displays.empty()) return std::nullopt;
    return displays.front();
  }
  for (const DisplayInfo& display : displays)
    if (std::to_string(display.id) == *text) return display;
  return std::nullopt;
}

void displaysOp(platform::Backend& backend, const Json&, const RequestId& id) {
  Json list = Json::array();
  for (const DisplayInfo& display : activeDisplays(backend)) list.push_back(display.json());
  ok(id, Json{{"displays", std::move(list)}});
}

}  // namespace computer
