// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_display_state.h"

#include <cmath>

namespace computer::gnome {

namespace {

constexpr const char* STATE_TYPE =
    "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

// What the monitors list says about one connector.
struct MonitorFacts {
  std::string label;
  bool builtin = false;
  int64_t width = 0, height = 0;
  bool hasMode = false;
};

bool lookupBool(GVariant* dict, const char* key) {
  gboolean value = FALSE;
  return g_variant_lookup(dict, key, "b", &value) && value;
}

std::map<std::string, MonitorFacts> readMonitors(GVariant* monitors) {
  std::map<std::string, MonitorFacts> facts;
  GVariantIter iter;
  g_variant_iter_init(&iter, monitors);
  while (GVariant* monitor = g_variant_iter_next_value(&iter)) {
    GVariant* names = g_variant_get_child_value(monitor, 0);
    GVariant* modes = g_variant_get_child_value(monitor, 1);
    GVariant* props = g_variant_get_child_value(monitor, 2);
    const gchar* connector = nullptr;
    g_variant_get_child(names, 0, "&s", &connector);
    MonitorFacts f;
    const gchar* name = nullptr;
    f.label = g_variant_lookup(props, "display-name", "&s", &name) && name && *name
                  ? name
                  : connector;
    f.builtin = lookupBool(props, "is-builtin");
    GVariantIter modeIter;
    g_variant_iter_init(&modeIter, modes);
    while (GVariant* mode = g_variant_iter_next_value(&modeIter)) {
      GVariant* modeProps = g_variant_get_child_value(mode, 6);
      if (lookupBool(modeProps, "is-current")) {
        gint32 w = 0, h = 0;
        g_variant_get_child(mode, 1, "i", &w);
        g_variant_get_child(mode, 2, "i", &h);
        f.width = w;
        f.height = h;
        f.hasMode = true;
      }
      g_variant_unref(modeProps);
      g_variant_unref(mode);
    }
    facts[connector] = std::move(f);
    g_variant_unref(props);
    g_variant_unref(modes);
    g_variant_unref(names);
    g_variant_unref(monitor);
  }
  return facts;
}

// FNV-1a: a connector name gives the same id in every run of the helper.
uint32_t hashName(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace

std::optional<std::vector<MonitorState>> parseCurrentState(GVariant* state) {
  if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE(STATE_TYPE))) return std::nullopt;
  GVariant* monitors = g_variant_get_child_value(state, 1);
  GVariant* logical = g_variant_get_child_value(state, 2);
  GVariant* props = g_variant_get_child_value(state, 3);
  const std::map<std::string, MonitorFacts> facts = readMonitors(monitors);
  guint32 layoutMode = 1;
  g_variant_lookup(props, "layout-mode", "u", &layoutMode);

  std::vector<MonitorState> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, logical);
  while (GVariant* lm = g_variant_iter_next_value(&iter)) {
    gint32 x = 0, y = 0;
    gdouble scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    GVariant* members = nullptr;
    g_variant_get(lm, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &members,
                  nullptr);
    GVariantIter memberIter;
    g_variant_iter_init(&memberIter, members);
    const gchar* connector = nullptr;
    while (g_variant_iter_next(&memberIter, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr)) {
      auto f = facts.find(connector);
      if (f == facts.end()) continue;
      MonitorState m;
      m.connector = connector;
      m.label = f->second.label;
      m.builtin = f->second.builtin;
      m.hasMode = f->second.hasMode;
      // Transforms 1, 3, 5 and 7 turn the monitor by a quarter: the layout (and the
      // cast) sees its mode's height as width.
      const bool turned = transform % 2 == 1;
      m.pixelWidth = turned ? f->second.height : f->second.width;
      m.pixelHeight = turned ? f->second.width : f->second.height;
      m.x = x;
      m.y = y;
      m.primary = primary;
      const double divisor = layoutMode == 1 && scale > 0 ? scale : 1.0;
      m.logicalWidth = std::round(double(m.pixelWidth) / divisor);
      m.logicalHeight = std::round(double(m.pixelHeight) / divisor);
      out.push_back(std::move(m));
    }
    g_variant_unref(members);
    g_variant_unref(lm);
  }
  g_variant_unref(props);
  g_variant_unref(logical);
  g_variant_unref(monitors);
  return out;
}

uint32_t DisplayIds::idFor(const std::string& connector) {
  auto known = ids_.find(connector);
  if (known != ids_.end()) return known->second;
  uint32_t id = hashName(connector);
  auto taken = [&](uint32_t candidate) {
    if (candidate == 0) return true;
    for (const auto& [name, used] : ids_)
      if (used == candidate) return true;
    return false;
  };
  while (taken(id)) ++id;
  ids_[connector] = id;
  return id;
}

std::optional<std::string> DisplayIds::connectorOf(uint32_t id) const {
  for (const auto& [name, used] : ids_)
    if (used == id) return name;
  return std::nullopt;
}

void DisplayIds::keepOnly(const std::vector<MonitorState>& monitors) {
  for (auto it = ids_.begin(); it != ids_.end();) {
    bool present = false;
    for (const auto& m : monitors) present = present || m.connector == it->first;
    it = present ? std::next(it) : ids_.erase(it);
  }
}

std::vector<platform::RawDisplay> rawDisplays(const std::vector<MonitorState>& monitors,
                                              DisplayIds& ids) {
  ids.keepOnly(monitors);
  std::vector<platform::RawDisplay> out;
  for (const auto& m : monitors) {
    platform::RawDisplay d;
    d.id = ids.idFor(m.connector);
    d.bounds = {double(m.x), double(m.y), m.logicalWidth, m.logicalHeight};
    if (m.hasMode) d.mode = platform::DisplayMode{m.pixelWidth, m.pixelHeight, m.logicalWidth};
    d.main = m.primary;
    out.push_back(d);
  }
  return out;
}

}  // namespace computer::gnome
