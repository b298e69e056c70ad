// SPDX-License-Identifier: MIT
// The GNOME benchmark. A private headless gnome-shell (unsafe mode, for its screenshot
// call only) with monitors of 1920x1080 and 1280x720, each showing a window of known
// colours; for each monitor, alternating round by round:
//   - the GNOME backend's capture: the first one (a new cast session up to its first
//     frame) and later ones (from the kept stream), and a later one plus the PNG of it;
//   - the shell's own screenshot of that monitor's area into a PNG file
//     (org.gnome.Shell.Screenshot.ScreenshotArea), the only one a GNOME user has;
//   - the X11 backend's capture on a private Xvfb of the same size;
// and the display list of each backend. Prints medians and ratios. One thread.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "computer/image/encode_png.h"
#include "computer/platform/gnome/gnome_displays.h"
#include "computer/platform/gnome/gnome_screencast.h"
#include "computer/platform/x11/x11_backend.h"
#include "tests/support/gnome_session.h"
#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using computer::gnome::GnomeBus;
using computer::gnome::GnomeDisplays;
using computer::gnome::GnomeScreenCast;
using testing_support::GnomeSession;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  std::vector<double> first, later, laterPng, shell, x11, x11Displays, gnomeDisplays;
};

void setEnv(const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : env) {
    if (value.empty()) ::unsetenv(key.c_str());
    else ::setenv(key.c_str(), value.c_str(), 1);
  }
}

double shellScreenshot(GnomeBus& bus, int x, int y, int w, int h, const std::string& path) {
  auto start = Clock::now();
  computer::gnome::Variant reply =
      bus.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
               "org.gnome.Shell.Screenshot", "ScreenshotArea",
               g_variant_new("(iiiibs)", x, y, w, h, FALSE, path.c_str()), "(bs)", nullptr, 10000);
  double ms = millisSince(start);
  gboolean ok = FALSE;
  if (reply) g_variant_get(reply.get(), "(b&s)", &ok, nullptr);
  return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const std::string bin = testing_support::binDir();

  GnomeSession::Options options;
  options.compositor = GnomeSession::Compositor::Shell;
  options.unsafeMode = true;
  GnomeSession session(options);
  const auto gnomeEnv = session.clientEnv();
  setEnv(gnomeEnv);
  const uint32_t colours[2][4] = {{0xff0000, 0x00ff00, 0x0000ff, 0xffffff},
                                  {0x123456, 0xabcdef, 0x808000, 0x00c0c0}};
  const char* modes[2] = {"1920x1080", "1280x720"};
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {bin + "/colour_window", modes[i]};
    for (uint32_t c : colours[i]) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%06x", c);
      args.push_back(hex);
    }
    session.spawn(args);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  GnomeBus bus;
  GnomeDisplays displays(bus);
  auto list = displays.list();
  if (!list || list->size() != 2) {
    std::fprintf(stderr, "the GNOME session does not show two monitors\n");
    return 1;
  }
  struct Monitor {
    std::string connector;
    int x, y, width, height;
  };
  std::vector<Monitor> monitors;
  std::vector<std::string> connectors;
  for (const auto& d : *list) {
    auto m = displays.monitor(d.id);
    monitors.push_back({m->connector, int(d.bounds.x), int(d.bounds.y), int(m->pixelWidth),
                        int(m->pixelHeight)});
    connectors.push_back(m->connector);
  }

  std::printf("GNOME (gnome-shell, headless) against the shell's screenshot and the X11 backend "
              "on Xvfb; %d rounds, medians in ms\n",
              rounds);
  std::printf("%-10s %9s %9s %11s %9s %9s %12s %12s\n", "size", "first", "later", "later+png",
              "shell", "x11", "later/x11", "shell/later");
  Figures all;
  for (const Monitor& m : monitors) {
    Figures f;
    testing_support::Xvfb xvfb(m.width, m.height);
    // One X11 backend for every round, its connection kept as the helper keeps it.
    computer::x11::X11Backend x11Backend;
    x11Backend.open();
    const std::string shot = session.dir() + "/shot.png";
    GnomeScreenCast kept(bus);
    auto warm = kept.capture(m.connector, connectors);
    if (!warm) {
      std::fprintf(stderr, "no capture of %s\n", m.connector.c_str());
      return 1;
    }
    for (int r = 0; r < rounds; ++r) {
      {  // first capture: a new session up to its first frame
        GnomeScreenCast fresh(bus);
        auto start = Clock::now();
        auto image = fresh.capture(m.connector, connectors);
        if (image) f.first.push_back(millisSince(start));
      }
      {
        auto start = Clock::now();
        auto image = kept.capture(m.connector, connectors);
        if (image && computer::rowsIn(*image, image->height)) f.later.push_back(millisSince(start));
      }
      {
        auto start = Clock::now();
        auto image = kept.capture(m.connector, connectors);
        if (image && computer::encodePNG(*image, image->width, image->height))
          f.laterPng.push_back(millisSince(start));
      }
      double shell = shellScreenshot(bus, m.x, m.y, m.width, m.height, shot);
      if (shell >= 0) f.shell.push_back(shell);
      {
        auto start = Clock::now();
        auto ds = displays.list();
        if (ds) f.gnomeDisplays.push_back(millisSince(start));
      }
      // The X11 backend on its own server.
      ::setenv("DISPLAY", xvfb.display().c_str(), 1);
      {
        auto start = Clock::now();
        auto ds = x11Backend.activeDisplayList();
        if (ds && !ds->empty()) {
          f.x11Displays.push_back(millisSince(start));
          start = Clock::now();
          auto image = x11Backend.captureDisplay((*ds)[0].id, (*ds)[0].bounds);
          if (image && computer::rowsIn(*image, image->height))
            f.x11.push_back(millisSince(start));
        }
      }
      ::unsetenv("DISPLAY");
    }
    const double later = median(f.later), x11 = median(f.x11), shell = median(f.shell);
    std::printf("%-10s %9.2f %9.2f %11.2f %9.2f %9.2f %12.2f %12.1f\n",
                (std::to_string(m.width) + "x" + std::to_string(m.height)).c_str(),
                median(f.first), later, median(f.laterPng), shell, x11,
                x11 > 0 ? later / x11 : 0, later > 0 ? shell / later : 0);
    std::printf("%-10s displays: GNOME %.3f ms, X11 %.3f ms\n", "", median(f.gnomeDisplays),
                median(f.x11Displays));
    std::fflush(stdout);
  }
  return 0;
}
