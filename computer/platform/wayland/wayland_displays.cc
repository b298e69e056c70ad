// SPDX-License-Identifier: MIT
// The display services on Wayland: wl_output gives each output's mode, transform, name
// and description; xdg-output gives its place and size in the layout, in points.
#include <wayland-client.h>

#include <algorithm>
#include <memory>

#include "computer/platform/wayland/wayland_outputs.h"
#include "xdg-output-unstable-v1-client.h"

namespace computer::wayland {

using platform::RawDisplay;

struct TrackedOutput {
  OutputState state;
  uint32_t version = 0;
  zxdg_output_v1* logical = nullptr;
  // Names from every source; wl_output's own (version 4) win, then xdg-output's, then
  // the make and model of the geometry event.
  std::string wlName, wlDescription, xdgName, xdgDescription, makeModel;
};

namespace {

using Tracked = TrackedOutput;

void destroyTracked(Tracked& t) {
  if (t.logical) zxdg_output_v1_destroy(t.logical);
  if (t.version >= WL_OUTPUT_RELEASE_SINCE_VERSION) wl_output_release(t.state.output);
  else wl_output_destroy(t.state.output);
}

Tracked& of(void* data) { return *static_cast<Tracked*>(data); }

void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char* make, const char* model, int32_t transform) {
  Tracked& t = of(data);
  t.state.geometryX = x;
  t.state.geometryY = y;
  t.state.transform = transform;
  std::string makeModel = std::string(make ? make : "") + " " + (model ? model : "");
  t.makeModel = makeModel == " " ? "" : makeModel;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  of(data).state.modeWidth = width;
  of(data).state.modeHeight = height;
}

void onDone(void*, wl_output*) {}

void onScale(void* data, wl_output*, int32_t factor) { of(data).state.integerScale = factor; }

void onName(void* data, wl_output*, const char* name) { of(data).wlName = name; }

void onDescription(void* data, wl_output*, const char* description) {
  of(data).wlDescription = description;
}

const wl_output_listener OUTPUT_LISTENER = {onGeometry, onMode,          onDone,
                                            onScale,    onName,          onDescription};

void onLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  of(data).state.logicalX = x;
  of(data).state.logicalY = y;
}

void onLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  of(data).state.logicalWidth = width;
  of(data).state.logicalHeight = height;
}

void onLogicalDone(void*, zxdg_output_v1*) {}

void onLogicalName(void* data, zxdg_output_v1*, const char* name) { of(data).xdgName = name; }

void onLogicalDescription(void* data, zxdg_output_v1*, const char* description) {
  of(data).xdgDescription = description;
}

const zxdg_output_v1_listener LOGICAL_LISTENER = {onLogicalPosition, onLogicalSize,
                                                  onLogicalDone, onLogicalName,
                                                  onLogicalDescription};

void followLogical(Tracked& t, zxdg_output_manager_v1* manager) {
  if (t.logical || !manager) return;
  t.logical = zxdg_output_manager_v1_get_xdg_output(manager, t.state.output);
  zxdg_output_v1_add_listener(t.logical, &LOGICAL_LISTENER, &t);
}

bool isBuiltinName(const std::string& name) {
  for (const char* prefix : {"eDP", "LVDS", "DSI"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

Outputs::Outputs(Connection& connection) : connection_(connection) {
  connection_.addDropHook(this, [this](Link&) { forget(); });
}

Outputs::~Outputs() {
  connection_.removeDropHook(this);
  forget();
}

void Outputs::forget() {
  for (auto& t : tracked_) destroyTracked(*t);
  tracked_.clear();
  if (manager_) zxdg_output_manager_v1_destroy(manager_);
  manager_ = nullptr;
  generation_ = 0;
}

// Binds what the registry lists and we do not hold yet, and drops what it no longer
// lists. True when anything new was bound (its first events are still on their way).
bool Outputs::matchRegistry(Link& link) {
  bool bound = false;
  if (!manager_) {
    if (const Global* g = findGlobal(link, zxdg_output_manager_v1_interface.name)) {
      manager_ = static_cast<zxdg_output_manager_v1*>(
          bindGlobal(link, *g, &zxdg_output_manager_v1_interface, 3));
      bound = true;
    }
  }
  std::vector<const Global*> listed = globalsOf(link, wl_output_interface.name);
  auto& tracked = tracked_;
  tracked.erase(std::remove_if(tracked.begin(), tracked.end(),
                               [&](const std::unique_ptr<Tracked>& t) {
                                 bool still = std::any_of(
                                     listed.begin(), listed.end(), [&](const Global* g) {
                                       return g->name == t->state.globalName;
                                     });
                                 if (!still) destroyTracked(*t);
                                 return !still;
                               }),
                tracked.end());
  for (const Global* g : listed) {
    bool known = std::any_of(tracked.begin(), tracked.end(), [&](const auto& t) {
      return t->state.globalName == g->name;
    });
    if (known) continue;
    auto t = std::make_unique<Tracked>();
    t->state.globalName = g->name;
    t->version = std::min<uint32_t>(g->version, 4);
    t->state.output = static_cast<wl_output*>(bindGlobal(link, *g, &wl_output_interface, 4));
    wl_output_add_listener(t->state.output, &OUTPUT_LISTENER, t.get());
    tracked.push_back(std::move(t));
    bound = true;
  }
  for (auto& t : tracked) followLogical(*t, manager_);
  // Keep announcement order, which is the compositor's own order of its outputs.
  std::stable_sort(tracked.begin(), tracked.end(), [&](const auto& a, const auto& b) {
    auto rank = [&](uint32_t name) {
      return std::find_if(listed.begin(), listed.end(),
                          [&](const Global* g) { return g->name == name; }) -
             listed.begin();
    };
    return rank(a->state.globalName) < rank(b->state.globalName);
  });
  return bound;
}

std::vector<const OutputState*> Outputs::refresh(Link& link) {
  if (generation_ != link.generation) {
    forget();
    generation_ = link.generation;
  }
  std::vector<const OutputState*> list;
  // The first round trip brings the registry up to date; a second one the first events
  // of what was just bound (and a third the xdg-outputs of outputs bound before the
  // manager was known). A compositor that does not answer has told nothing new: its
  // outputs stand as last told.
  bool answered = roundtrip(link);
  for (int pass = 0; answered && pass < 2 && matchRegistry(link); ++pass)
    answered = roundtrip(link);
  if (link.broken) return list;
  for (auto& t : tracked_) {
    t->state.name = !t->wlName.empty() ? t->wlName : t->xdgName;
    t->state.description = !t->wlDescription.empty()   ? t->wlDescription
                           : !t->xdgDescription.empty() ? t->xdgDescription
                                                        : t->makeModel;
    list.push_back(&t->state);
  }
  return list;
}

const OutputState* Outputs::find(uint32_t id) const {
  for (auto& t : tracked_)
    if (t->state.globalName == id) return &t->state;
  return nullptr;
}

namespace {

bool turned(const OutputState& output) {
  return output.transform % 2 == 1;  // 90 and 270 degrees, flipped or not
}

}  // namespace

int32_t pixelWidth(const OutputState& o) { return turned(o) ? o.modeHeight : o.modeWidth; }

int32_t pixelHeight(const OutputState& o) { return turned(o) ? o.modeWidth : o.modeHeight; }

namespace {

std::vector<RawDisplay> displaysOf(const std::vector<const OutputState*>& list) {
  std::vector<RawDisplay> displays;
  bool primaryTaken = false;
  for (const OutputState* o : list) {
    const int32_t width = pixelWidth(*o), height = pixelHeight(*o);
    if (width <= 0 || height <= 0) continue;  // no current mode: not showing anything
    RawDisplay display;
    display.id = o->globalName;
    const int32_t scale = std::max(1, o->integerScale);
    display.bounds.x = o->logicalX.value_or(o->geometryX);
    display.bounds.y = o->logicalY.value_or(o->geometryY);
    display.bounds.width = o->logicalWidth.value_or(width / scale);
    display.bounds.height = o->logicalHeight.value_or(height / scale);
    display.mode = platform::DisplayMode{width, height, display.bounds.width};
    display.main = !primaryTaken && display.bounds.x == 0 && display.bounds.y == 0;
    primaryTaken = primaryTaken || display.main;
    displays.push_back(display);
  }
  return displays;
}

}  // namespace

std::optional<std::vector<RawDisplay>> Outputs::activeDisplayList() {
  Link* link = connection_.openLink();
  if (!link) return std::vector<RawDisplay>{};
  return displaysOf(refresh(*link));
}

std::vector<RawDisplay> Outputs::knownDisplayList() const {
  std::vector<const OutputState*> list;
  for (auto& t : tracked_) list.push_back(&t->state);
  return displaysOf(list);
}

std::optional<std::string> Outputs::screenName(uint32_t displayId) const {
  const OutputState* o = find(displayId);
  if (!o) return std::nullopt;
  if (!o->description.empty()) return o->description;
  if (!o->name.empty()) return o->name;
  return std::nullopt;
}

bool Outputs::displayIsBuiltin(uint32_t displayId) const {
  const OutputState* o = find(displayId);
  return o && isBuiltinName(o->name);
}

}  // namespace computer::wayland
