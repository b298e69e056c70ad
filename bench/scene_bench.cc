// SPDX-License-Identifier: MIT
// The real-content capture benchmark: scenes made at run time from Debian packages (a
// photo wallpaper and a gradient one resized to fill the screen, sway's wallpaper, GTK's
// widget factory, xterm showing a manual page, and the synthetic busy desktop), each
// shown full screen on a private 1920x1080 Xvfb and captured, round by round, by the
// helper (full size, and 1280x720 with a 400x225 preview), scrot and maim; then each
// scene's pixels (scrot's lossless file) shown by swaybg on a private headless sway and
// captured there by the helper and grim. Prints medians, PNG sizes, the ratios against
// the peers, and whether the targets are met. An earlier build of the helper, when
// named, is measured in the same rounds (its captures alternating with this one's), so
// that the two are compared under the same conditions. One thread.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_runs.h"
#include "common/freed_memory.h"
#include "tests/support/helper_process.h"
#include "tests/support/sway.h"
#include "tests/support/xvfb.h"

namespace {

using bench::median;
using testing_support::HelperProcess;

constexpr int WIDTH = 1920, HEIGHT = 1080;

// How a scene is put on the screen: a shell command that paints the root window (run
// with DISPLAY set, `$DIR` a scratch folder), or a program left running whose window is
// then stretched over the whole screen (there is no window manager to do it).
struct Scene {
  const char* name;
  const char* paint;                // shell command, or null
  std::vector<std::string> window;  // program, or empty
  const char* windowClass;          // to find its window
};

const char* const WALLPAPER_FILL =
    "convert %s -resize 1920x1080^ -gravity center -extent 1920x1080 \"$DIR/scene.png\" && "
    "{ display -window root \"$DIR/scene.png\"; true; }";

std::string fill(const char* file) {
  char command[512];
  std::snprintf(command, sizeof command, WALLPAPER_FILL, file);
  return command;
}

const std::string WOOD = fill("/usr/share/backgrounds/gnome/wood-d.webp");
const std::string ADWAITA = fill("/usr/share/backgrounds/gnome/adwaita-l.webp");

const Scene SCENES[] = {
    {"photo wallpaper (wood-d.webp)", WOOD.c_str(), {}, nullptr},
    {"gradient wallpaper (adwaita-l.webp)", ADWAITA.c_str(), {}, nullptr},
    {"sway's wallpaper (Sway_Wallpaper_Blue_1920x1080.png)",
     "{ display -window root /usr/share/backgrounds/sway/Sway_Wallpaper_Blue_1920x1080.png; true; }",
     {},
     nullptr},
    {"GTK's widget factory", nullptr, {"gtk3-widget-factory"}, "gtk3-widget-factory"},
    {"xterm showing man bash",
     nullptr,
     {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "10", "-geometry", "240x70+0+0", "-e", "man",
      "bash"},
     "xterm"},
    {"synthetic busy desktop", "\"$BIN/busy_picture\"", {}, nullptr},
};
constexpr size_t SCENE_COUNT = sizeof SCENES / sizeof *SCENES;
constexpr size_t WIDGET_FACTORY = 3;

struct Runs {
  std::vector<double> ms;
  long size = 0, previewSize = 0;
  double median() const { return ::median(ms); }
};

struct Figures {
  Runs ours, scaled, scrot, maim;     // on Xvfb
  Runs oursOnSway, grim;              // on headless sway
  Runs earlier, earlierOnSway;        // the earlier build's full captures, when named
  bool shown = false, shownOnSway = false;
};

void add(Runs& runs, const bench::TimedAnswer& answer) {
  if (!answer.ok) return;
  runs.ms.push_back(answer.ms);
  runs.size = answer.size;
  runs.previewSize = answer.previewSize;
}

void addRun(Runs& runs, double ms, const std::string& file) {
  if (ms < 0) return;
  runs.ms.push_back(ms);
  runs.size = bench::fileSize(file);
}

const std::string FULL = R"({"id":1,"op":"capture"})";
const std::string SCALED =
    R"({"id":2,"op":"capture","targetWidth":1280,"targetHeight":720,"previewWidth":400,"previewHeight":225})";

// Full captures by `helper` and, when there is one, by `earlier`, the first of the two
// taking turns from round to round.
void captureBoth(HelperProcess& helper, HelperProcess* earlier, int round,
                 bench::TimedAnswer& ours, bench::TimedAnswer& theirs) {
  if (earlier && round % 2) theirs = bench::timedRequest(*earlier, FULL);
  ours = bench::timedRequest(helper, FULL);
  if (earlier && !(round % 2)) theirs = bench::timedRequest(*earlier, FULL);
}

// The scene on a private Xvfb, measured; its pixels kept as `keep` (a PNG file).
bool onXvfb(const Scene& scene, int rounds, const std::string& bin, const std::string& helperPath,
            const std::string& earlierPath, const std::string& dir, const std::string& keep,
            Figures& figures) {
  testing_support::Xvfb xvfb(WIDTH, HEIGHT, {"-noreset"});
  const std::map<std::string, std::string> env = {
      {"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", ""}, {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"}, {"DIR", dir}, {"BIN", bin}};
  int program = -1;
  if (scene.paint) {
    // (run() sets DISPLAY for the first command only.)
    std::string command =
        "sh -c 'export DISPLAY=$DISPLAY DIR=\"$0\" BIN=\"$1\"; " + std::string(scene.paint) +
        "' '" + dir + "' '" + bin + "'";
    if (xvfb.run(command) != 0) return false;
  } else {
    program = bench::startProgram(env, scene.window);
    if (program < 0) return false;
    const std::string resize = "xdotool search --sync --onlyvisible --class " +
                               std::string(scene.windowClass) + " windowsize %@ " +
                               std::to_string(WIDTH) + " " + std::to_string(HEIGHT);
    if (xvfb.run(resize + " >/dev/null") != 0) {
      bench::endProgram(program);
      return false;
    }
    // Time for the window to draw itself at its new size.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  HelperProcess helper(helperPath, {"--serve"}, env);
  std::optional<HelperProcess> earlier;
  if (!earlierPath.empty()) earlier.emplace(earlierPath, std::vector<std::string>{"--serve"}, env);
  const std::string scrotFile = dir + "/scrot.png", maimFile = dir + "/maim.png";
  bool ok = true;
  for (int round = -1; round < rounds && ok; ++round) {  // one warm-up round
    bench::TimedAnswer full, theirs;
    captureBoth(helper, earlier ? &*earlier : nullptr, round, full, theirs);
    bench::TimedAnswer scaled = bench::timedRequest(helper, SCALED);
    double s = bench::timedRun(env, {"scrot", "-o", scrotFile});
    double m = bench::timedRun(env, {"maim", maimFile});
    ok = full.ok && scaled.ok && (!earlier || theirs.ok);
    if (round < 0) continue;
    add(figures.ours, full);
    add(figures.earlier, theirs);
    add(figures.scaled, scaled);
    addRun(figures.scrot, s, scrotFile);
    addRun(figures.maim, m, maimFile);
  }
  helper.closeInput();
  helper.wait();
  if (earlier) earlier->closeInput(), earlier->wait();
  bench::endProgram(program);
  std::error_code error;
  std::filesystem::copy_file(scrotFile, keep, std::filesystem::copy_options::overwrite_existing,
                             error);
  figures.shown = ok && !error;
  return figures.shown;
}

// The scene's pixels (a PNG file) shown by swaybg on a private headless sway, measured.
bool onSway(const std::string& picture, int rounds, const std::string& helperPath,
            const std::string& earlierPath, Figures& figures) {
  testing_support::Sway sway(1, {"output HEADLESS-1 mode 1920x1080 position 0 0"});
  const std::string shown = sway.runtimeDir() + "/scene.png";
  const std::string grimFile = sway.runtimeDir() + "/grim.png";
  std::error_code error;
  std::filesystem::copy_file(picture, shown, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) return false;
  ::chmod(shown.c_str(), 0644);
  sway.spawn({"swaybg", "-o", "HEADLESS-1", "-i", shown, "-m", "center"});
  auto env = sway.clientEnv();
  HelperProcess helper(helperPath, {"--serve"}, env);
  // Shown once two captures in a row agree and are larger than a bare background's.
  long last = -1;
  for (int i = 0;; ++i) {
    bench::TimedAnswer answer = bench::timedRequest(helper, FULL);
    if (!answer.ok) return false;
    if (answer.size > 20000 && answer.size == last) break;
    last = answer.size;
    if (i == 200) {
      std::fprintf(stderr, "the picture never showed on sway\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::optional<HelperProcess> earlier;
  if (!earlierPath.empty()) earlier.emplace(earlierPath, std::vector<std::string>{"--serve"}, env);
  for (int round = -1; round < rounds; ++round) {
    bench::TimedAnswer full, theirs;
    captureBoth(helper, earlier ? &*earlier : nullptr, round, full, theirs);
    double g = bench::timedRun(env, {"grim", grimFile});
    if (!full.ok || (earlier && !theirs.ok)) return false;
    if (round < 0) continue;
    add(figures.oursOnSway, full);
    add(figures.earlierOnSway, theirs);
    addRun(figures.grim, g, grimFile);
  }
  helper.closeInput();
  helper.wait();
  if (earlier) earlier->closeInput(), earlier->wait();
  figures.shownOnSway = true;
  return true;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void printTable(const std::vector<Figures>& all, int rounds) {
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== real scenes at %dx%d, medians of %d (load average %.1f on %ld cores)\n", WIDTH,
              HEIGHT, rounds, load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("| scene | helper | scrot | size vs scrot | speed vs scrot | maim | "
              "helper on sway | grim | size vs grim | speed vs grim | 1280x720 + preview | "
              "time vs widget factory |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const double reference = all[WIDGET_FACTORY].ours.median();
  for (size_t k = 0; k < SCENE_COUNT; ++k) {
    const Figures& f = all[k];
    if (!f.shown) {
      std::printf("| %s | failed |\n", SCENES[k].name);
      continue;
    }
    auto timed = [](const Runs& r) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f ms, %ld B", r.median(), r.size);
      return std::string(r.ms.empty() ? "failed" : text);
    };
    std::printf("| %s | %s | %s | %.2fx | %.1fx | %s | %s | %s | %.2fx | %.1fx | %.1f ms, %ld+%ld B "
                "| %.2fx |\n",
                SCENES[k].name, timed(f.ours).c_str(), timed(f.scrot).c_str(),
                ratio(double(f.ours.size), double(f.scrot.size)),
                ratio(f.scrot.median(), f.ours.median()), timed(f.maim).c_str(),
                timed(f.oursOnSway).c_str(), timed(f.grim).c_str(),
                ratio(double(f.oursOnSway.size), double(f.grim.size)),
                ratio(f.grim.median(), f.oursOnSway.median()), f.scaled.median(), f.scaled.size,
                f.scaled.previewSize, ratio(f.ours.median(), reference));
  }
  std::printf("targets:\n");
  for (size_t k = 0; k < SCENE_COUNT; ++k) {
    const Figures& f = all[k];
    if (!f.shown) continue;
    double size = ratio(double(f.ours.size), double(f.scrot.size));
    double faster = ratio(f.scrot.median(), f.ours.median());
    double grimSize = ratio(double(f.oursOnSway.size), double(f.grim.size));
    double toReference = ratio(f.ours.median(), reference);
    bool met = size <= 1.0 && faster >= 10 && toReference <= 3 &&
               (!f.shownOnSway || grimSize <= 1.0);
    std::printf("  %-55s size %.2fx scrot, %.2fx grim (<= 1); %.1fx faster than scrot (>= 10); "
                "%.2fx the widget factory's time (<= 3): %s\n",
                SCENES[k].name, size, grimSize, faster, toReference, met ? "meets" : "MISSES");
  }
  std::fflush(stdout);
}

// This helper against the earlier build measured in the same rounds.
void printAgainstEarlier(const std::vector<Figures>& all, const std::string& earlier) {
  std::printf("\n== against the earlier build %s, in the same rounds\n", earlier.c_str());
  std::printf("| scene | helper | earlier | time vs earlier | size vs earlier | helper on sway | "
              "earlier on sway | time vs earlier |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (size_t k = 0; k < SCENE_COUNT; ++k) {
    const Figures& f = all[k];
    if (!f.shown || f.earlier.ms.empty()) continue;
    std::printf("| %s | %.1f ms | %.1f ms | %.2fx | %.3fx | %.1f ms | %.1f ms | %.2fx |\n",
                SCENES[k].name, f.ours.median(), f.earlier.median(),
                ratio(f.ours.median(), f.earlier.median()),
                ratio(double(f.ours.size), double(f.earlier.size)), f.oursOnSway.median(),
                f.earlierOnSway.median(), ratio(f.oursOnSway.median(), f.earlierOnSway.median()));
  }
  std::fflush(stdout);
}

}  // namespace

// scene_bench [rounds] [helper] [earlier helper]   (default 5 rounds, the helper built
// beside it; another helper can be measured instead, and an earlier build beside it).
// With SCENE_BENCH_KEEP=DIR the scenes' pixels are left there as scene-N.png.
int main(int argc, char** argv) {
  kestrovan::keepFreedMemory();
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string bin = KESTROVAN_BENCH_DIR;
  const std::string helper = argc > 2 && *argv[2] ? argv[2] : bin + "/kestrovan-computer";
  const std::string earlier = argc > 3 ? argv[3] : "";
  char scratch[] = "/tmp/scene-bench-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  const std::string dir = scratch;
  std::vector<Figures> all(SCENE_COUNT);
  int failures = 0;
  for (size_t k = 0; k < SCENE_COUNT; ++k) {
    const std::string kept = dir + "/scene-" + std::to_string(k) + ".png";
    if (!onXvfb(SCENES[k], rounds, bin, helper, earlier, dir, kept, all[k])) {
      std::fprintf(stderr, "could not show or capture %s on Xvfb\n", SCENES[k].name);
      ++failures;
      continue;
    }
    if (!onSway(kept, rounds, helper, earlier, all[k])) {
      std::fprintf(stderr, "could not show or capture %s on sway\n", SCENES[k].name);
      ++failures;
    }
    std::fprintf(stderr, "%s: done\n", SCENES[k].name);
  }
  std::printf("\nhelper: %s\n", helper.c_str());
  printTable(all, rounds);
  if (!earlier.empty()) printAgainstEarlier(all, earlier);
  // The scenes' pixels, as PNG files, for the encoder benchmark to take as frames.
  if (const char* keep = std::getenv("SCENE_BENCH_KEEP")) {
    std::error_code error;
    std::filesystem::create_directories(keep, error);
    for (size_t k = 0; k < SCENE_COUNT; ++k)
      std::filesystem::copy_file(dir + "/scene-" + std::to_string(k) + ".png",
                                 std::string(keep) + "/scene-" + std::to_string(k) + ".png",
                                 std::filesystem::copy_options::overwrite_existing, error);
  }
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}
