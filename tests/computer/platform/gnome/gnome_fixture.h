// SPDX-License-Identifier: MIT
// Shared steps of the GNOME backend's integration tests: a private session whose
// environment this test process takes on while the test runs, monitor layouts applied
// through DisplayConfig, and windows of known colours. One test thread; the fixture owns
// the session and puts the environment back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer/image/image.h"
#include "computer/platform/gnome/gnome_bus.h"
#include "tests/support/gnome_session.h"
#include "tests/support/helper_process.h"

namespace gnome_itest {

using namespace computer;
using namespace computer::gnome;

using testing_support::GnomeSession;

// Points this process at the session (the units under test read the bus and PipeWire
// addresses from the environment) and back at what it had when dropped.
class SessionEnvironment {
 public:
  explicit SessionEnvironment(const GnomeSession& session) {
    for (const auto& [key, value] : session.clientEnv()) {
      const char* old = ::getenv(key.c_str());
      saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value.empty()) ::unsetenv(key.c_str());
      else ::setenv(key.c_str(), value.c_str(), 1);
    }
  }
  ~SessionEnvironment() {
    for (const auto& [key, value] : saved_) {
      if (value) ::setenv(key.c_str(), value->c_str(), 1);
      else ::unsetenv(key.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// One logical monitor of a layout to apply.
struct Placement {
  std::string connector;
  int x = 0, y = 0;
  double scale = 1.0;  // the nearest scale mutter supports for the current mode is used
  bool primary = false;
};

// Applies a layout (monitors left out are switched off) for this run of mutter; whether
// mutter took it.
inline bool applyLayout(GnomeBus& bus, const std::vector<Placement>& placements) {
  Variant state = bus.call(DISPLAY_CONFIG, DISPLAY_CONFIG_PATH, DISPLAY_CONFIG, "GetCurrentState",
                           nullptr, nullptr);
  if (!state) return false;
  guint32 serial = 0;
  g_variant_get_child(state.get(), 0, "u", &serial);
  // Mode id and supported scales of every connector.
  std::map<std::string, std::pair<std::string, std::vector<double>>> modes;
  GVariant* monitors = g_variant_get_child_value(state.get(), 1);
  for (gsize i = 0; i < g_variant_n_children(monitors); ++i) {
    GVariant* m = g_variant_get_child_value(monitors, i);
    const gchar* connector = nullptr;
    g_variant_get_child(m, 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
    GVariant* list = g_variant_get_child_value(m, 1);
    for (gsize j = 0; j < g_variant_n_children(list); ++j) {
      GVariant* mode = g_variant_get_child_value(list, j);
      const gchar* id = nullptr;
      GVariant* scales = nullptr;
      GVariant* props = nullptr;
      g_variant_get(mode, "(&siidd@ad@a{sv})", &id, nullptr, nullptr, nullptr, nullptr, &scales,
                    &props);
      // The current mode, else (a monitor switched off has none) the preferred one.
      gboolean current = FALSE, preferred = FALSE;
      g_variant_lookup(props, "is-current", "b", &current);
      g_variant_lookup(props, "is-preferred", "b", &preferred);
      if (current || (preferred && !modes.count(connector))) {
        gsize n = 0;
        const gdouble* values = static_cast<const gdouble*>(
            g_variant_get_fixed_array(scales, &n, sizeof(gdouble)));
        modes[connector] = {id, std::vector<double>(values, values + n)};
      }
      g_variant_unref(scales);
      g_variant_unref(props);
      g_variant_unref(mode);
    }
    g_variant_unref(list);
    g_variant_unref(m);
  }
  g_variant_unref(monitors);

  GVariantBuilder logical;
  g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
  for (const Placement& p : placements) {
    auto mode = modes.find(p.connector);
    if (mode == modes.end()) return false;
    double scale = p.scale;
    double best = 1e9;
    for (double s : mode->second.second)
      if (std::fabs(s - p.scale) < best) {
        best = std::fabs(s - p.scale);
        scale = s;
      }
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a(ssa{sv})"));
    g_variant_builder_add(&members, "(ss@a{sv})", p.connector.c_str(),
                          mode->second.first.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", p.x, p.y, scale, 0u,
                          gboolean(p.primary), g_variant_builder_end(&members));
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  std::string error;
  Variant applied = bus.call(DISPLAY_CONFIG, DISPLAY_CONFIG_PATH, DISPLAY_CONFIG,
                             "ApplyMonitorsConfig",
                             g_variant_new("(uua(iiduba(ssa{sv}))a{sv})", serial, 1u, &logical, &props),
                             nullptr, &error);
  EXPECT_TRUE(applied) << error;
  return bool(applied);
}

// Shows a fullscreen window of four coloured quadrants (RGB values) on the output and
// waits until it was drawn at its full size; the window's size.
struct Shown {
  int pid = -1;
  int width = 0, height = 0;
};
inline Shown showColours(GnomeSession& session, const std::string& output,
                         const uint32_t (&colours)[4]) {
  static int counter = 0;
  const std::string log = session.dir() + "/colours-" + std::to_string(++counter) + ".txt";
  std::vector<std::string> argv = {testing_support::binDir() + "/colour_window", output};
  for (uint32_t c : colours) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", c);
    argv.push_back(hex);
  }
  Shown shown;
  shown.pid = session.spawn(argv, log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(log);
    std::string word;
    int w = 0, h = 0;
    // The last "ready" line: a fullscreen window may first show at another size.
    while (file >> word >> w >> h)
      if (word == "ready") {
        shown.width = w;
        shown.height = h;
      }
    if (shown.width > 0 && !(shown.width == 640 && shown.height == 480)) return shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the colour window did not show on " << output;
  return shown;
}

// The RGB value of a pixel of an image, whichever byte order it has.
inline uint32_t rgbAt(const Image& image, int64_t x, int64_t y) {
  const uint8_t* p = image.pixels + y * image.stride + x * 4;
  if (image.format == PixelFormat::Bgrx) return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The colours at the middles of the four quadrants, in colour_window's order.
inline std::vector<uint32_t> quadrants(const Image& image) {
  const int64_t w = image.width, h = image.height;
  return {rgbAt(image, w / 4, h / 4), rgbAt(image, 3 * w / 4, h / 4),
          rgbAt(image, w / 4, 3 * h / 4), rgbAt(image, 3 * w / 4, 3 * h / 4)};
}

// The X display gnome-shell's Xwayland serves (from the shell's log) and its
// authority file, for X clients.
inline std::map<std::string, std::string> xwaylandEnv(const GnomeSession& session) {
  std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", ""}};
  for (const auto& entry : std::filesystem::directory_iterator(session.runtimeDir()))
    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0)
      env["XAUTHORITY"] = entry.path().string();
  std::ifstream log(session.dir() + "/compositor.log");
  std::string line;
  const std::string mark = "Using public X11 display ";
  while (std::getline(log, line)) {
    auto at = line.find(mark);
    if (at != std::string::npos) {
      std::string rest = line.substr(at + mark.size());
      env["DISPLAY"] = rest.substr(0, rest.find(','));
    }
  }
  return env;
}

// Waits until the shell has started ibus-daemon and set its input sources' engine, and
// a moment more: the shell sets the global engine again while it settles after start,
// which would take it from an engine made global in that moment.
inline void waitForIbus(const GnomeSession& session) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 200 && session.run("ibus engine >/dev/null 2>&1") != 0; ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);
}

}  // namespace gnome_itest
