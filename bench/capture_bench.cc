// SPDX-License-Identifier: MIT
// The capture benchmark: for each screen size, a private Xvfb with a busy picture on
// its root window, then, alternating round by round, the time from writing a "capture"
// request to reading its whole answer line for every shape a host asks for (full size,
// 1280x720, each with a 400x225 preview or not, 64x36), the time `ffmpeg -f x11grab`
// takes to write the same shapes (scaled with flags=area) and the time `scrot` and
// `maim` take to write the full screen. Prints medians, PNG sizes, mean CPU time per
// run (the helper's own, the tools' user+system; the X server's share is not counted),
// ratios, and whether each target is met; a ratio of two of our shapes (or of the floor
// to our full size) is the median of the ratios within each round, which the machine's
// drift from round to round does not move. Also the floor under any whole-screen capture:
// the X server's copy of the screen into shared memory alone, one request from the
// bench's own connection, after the same idle time as a capture, with and without a
// round trip before it (a capture first asks for the display layout). One thread.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_runs.h"
#include "common/freed_memory.h"
#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HelperProcess;
using testing_support::Xvfb;

using bench::decodedSize;
using bench::fileSize;
using bench::median;
using bench::millisSince;
using bench::processCpuMs;

// Runs a program with DISPLAY set and waits for it; its wall time in ms, or -1, and
// its CPU time in *cpuMs.
double timedRun(const std::string& display, std::vector<std::string> args, double* cpuMs) {
  return bench::timedRun({{"DISPLAY", display}}, std::move(args), cpuMs);
}

struct Timed {
  std::vector<double> ms;
  double cpuMs = 0;  // summed over the counted runs
  long size = 0;
  long previewSize = 0;

  double median() const { return bench::median(ms); }
  double meanCpu() const { return ms.empty() ? 0 : cpuMs / double(ms.size()); }
};

// The median over the rounds of a's time over b's in the same round (both timed every
// round).
double pairedRatio(const Timed& a, const Timed& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.ms.size() && i < b.ms.size(); ++i) ratios.push_back(a.ms[i] / b.ms[i]);
  return ratios.empty() ? 0 : median(ratios);
}

// The bare read of the whole screen through one MIT-SHM request: what the X server
// itself takes to copy the screen, the part no client can do without.
class ScreenRead {
 public:
  explicit ScreenRead(const std::string& name) {
    display_ = XOpenDisplay(name.c_str());
    if (!display_) return;
    connection_ = XGetXCBConnection(display_);
    width_ = DisplayWidth(display_, DefaultScreen(display_));
    height_ = DisplayHeight(display_, DefaultScreen(display_));
    shmid_ = shmget(IPC_PRIVATE, size_t(width_) * size_t(height_) * 4, IPC_CREAT | 0600);
    if (shmid_ < 0) return;
    address_ = shmat(shmid_, nullptr, 0);
    shmctl(shmid_, IPC_RMID, nullptr);
    if (address_ == reinterpret_cast<void*>(-1)) return;
    segment_ = xcb_generate_id(connection_);
    xcb_void_cookie_t attach =
        xcb_shm_attach_checked(connection_, segment_, uint32_t(shmid_), 0);
    xcb_generic_error_t* error = xcb_request_check(connection_, attach);
    attached_ = !error;
    std::free(error);
  }
  ~ScreenRead() {
    if (address_ && address_ != reinterpret_cast<void*>(-1)) shmdt(address_);
    if (display_) XCloseDisplay(display_);
  }

  // Milliseconds for one read, a round trip first when asked; negative when it failed.
  double time(bool roundTripFirst) {
    if (!attached_) return -1;
    auto start = Clock::now();
    if (roundTripFirst)
      std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, DefaultRootWindow(display_), 0, 0, uint16_t(width_),
                          uint16_t(height_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        &error);
    double ms = millisSince(start);
    bool ok = reply && !error;
    std::free(reply);
    std::free(error);
    return ok ? ms : -1;
  }

 private:
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  int width_ = 0, height_ = 0, shmid_ = -1;
  void* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
};

// One capture request, timed from writing it to reading its whole line.
bool timedCapture(HelperProcess& helper, const std::string& request, Timed& into) {
  double cpuBefore = processCpuMs(helper.pid());
  auto start = Clock::now();
  helper.writeLine(request);
  auto line = helper.readLine(std::chrono::seconds(60));
  double ms = millisSince(start);
  if (!line) return false;
  double cpu = processCpuMs(helper.pid()) - cpuBefore;
  auto answer = nlohmann::json::parse(*line);
  if (answer.value("ok", false) != true) {
    std::fprintf(stderr, "capture failed: %s\n", line->substr(0, 200).c_str());
    return false;
  }
  into.ms.push_back(ms);
  into.cpuMs += cpu;
  into.size = decodedSize(answer["data"].get<std::string>());
  if (answer.contains("preview")) into.previewSize = decodedSize(answer["preview"].get<std::string>());
  return true;
}

// A shape a host asks for: the request's size keys and ffmpeg's way to the same files.
struct Shape {
  const char* name;
  int width, height;  // 0: the screen's own size
  bool preview;       // with a 400x225 preview
};

const Shape SHAPES[] = {
    {"full", 0, 0, false},
    {"1280x720", 1280, 720, false},
    {"full + 400x225 preview", 0, 0, true},
    {"1280x720 + preview", 1280, 720, true},
    {"64x36", 64, 36, false},
};
constexpr size_t SHAPE_COUNT = sizeof SHAPES / sizeof *SHAPES;

std::string requestFor(const Shape& shape) {
  nlohmann::json request = {{"id", shape.name}, {"op", "capture"}};
  if (shape.width) request["targetWidth"] = shape.width, request["targetHeight"] = shape.height;
  if (shape.preview) request["previewWidth"] = 400, request["previewHeight"] = 225;
  return request.dump();
}

// ffmpeg grabbing one frame of the screen and writing the shape's PNG file(s).
std::vector<std::string> ffmpegFor(const Shape& shape, const std::string& display, int width,
                                   int height, const std::string& dir) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                                   "-video_size", std::to_string(width) + "x" + std::to_string(height),
                                   "-i", display + "+0,0", "-frames:v", "1"};
  auto scale = [](int w, int h) {
    return "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area";
  };
  std::string main = dir + "/ffmpeg.png", preview = dir + "/ffmpeg-preview.png";
  if (!shape.preview) {
    if (shape.width) args.insert(args.end(), {"-vf", scale(shape.width, shape.height)});
    args.insert(args.end(), {"-update", "1", "-y", main});
    return args;
  }
  std::string first = shape.width ? "[a]" + scale(shape.width, shape.height) + "[m];" : "";
  std::string graph = "[0:v]split=2[a][b];" + first + "[b]" + scale(400, 225) + "[p]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", shape.width ? "[m]" : "[a]",
                           "-update", "1", "-y", main, "-map", "[p]", "-frames:v", "1",
                           "-update", "1", "-y", preview});
  return args;
}

struct Row {
  Timed ours, ffmpeg;
};

// One line of the table; `ratio` (a peer's time over ours) is printed when positive.
void printTimed(const char* name, const Timed& t, double ratio = 0) {
  if (t.ms.empty()) {
    std::printf("  %-40s %10s\n", name, "failed");
    return;
  }
  std::string size = std::to_string(t.size);
  if (t.previewSize) size += "+" + std::to_string(t.previewSize);
  std::printf("  %-40s %10.1f %18s %10.1f", name, t.median(), size.c_str(), t.meanCpu());
  if (ratio > 0) std::printf(" %9.1fx", ratio);
  std::printf("\n");
}

const char* verdict(bool met) { return met ? "meets" : "MISSES"; }

int benchSize(int width, int height, int rounds, const std::string& bin) {
  Xvfb xvfb(width, height, {"-noreset"});
  if (xvfb.run("'" + bin + "/busy_picture'") != 0) {
    std::fprintf(stderr, "could not paint the picture\n");
    return 1;
  }
  HelperProcess helper(bin + "/kestrovan-computer", {"--serve"}, {{"DISPLAY", xvfb.display()}});
  char dir[] = "/tmp/capture-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string scrotFile = std::string(dir) + "/scrot.png", maimFile = std::string(dir) + "/maim.png";

  Row rows[SHAPE_COUNT];
  Timed scrot, maim, bareRead, tripAndRead;
  ScreenRead screenRead(xvfb.display());
  // One warm-up round, not counted; then every shape and every tool once per round.
  for (int round = -1; round < rounds; ++round) {
    bool counted = round >= 0;
    for (size_t k = 0; k < SHAPE_COUNT; ++k) {
      Timed sink;
      if (!timedCapture(helper, requestFor(SHAPES[k]), counted ? rows[k].ours : sink)) return 1;
      double cpu = 0;
      double ms = timedRun(xvfb.display(), ffmpegFor(SHAPES[k], xvfb.display(), width, height, dir), &cpu);
      if (counted && ms >= 0) rows[k].ffmpeg.ms.push_back(ms), rows[k].ffmpeg.cpuMs += cpu;
    }
    double sCpu = 0, mCpu = 0;
    double s = timedRun(xvfb.display(), {"scrot", "-o", scrotFile}, &sCpu);
    double m = timedRun(xvfb.display(), {"maim", maimFile}, &mCpu);
    if (counted && s >= 0) scrot.ms.push_back(s), scrot.cpuMs += sCpu;
    if (counted && m >= 0) maim.ms.push_back(m), maim.cpuMs += mCpu;
    // The floor, each after a tool's run as every capture is.
    for (bool trip : {false, true}) {
      double ignored = 0;
      timedRun(xvfb.display(), ffmpegFor(SHAPES[4], xvfb.display(), width, height, dir), &ignored);
      double floor = screenRead.time(trip);
      if (counted) (trip ? tripAndRead : bareRead).ms.push_back(floor >= 0 ? floor : NAN);
    }
    if (round == rounds - 1) {
      // The tools' files of the last round, for their sizes.
      for (size_t k = 0; k < SHAPE_COUNT; ++k) {
        std::remove((std::string(dir) + "/ffmpeg.png").c_str());
        std::remove((std::string(dir) + "/ffmpeg-preview.png").c_str());
        double cpu = 0;
        timedRun(xvfb.display(), ffmpegFor(SHAPES[k], xvfb.display(), width, height, dir), &cpu);
        rows[k].ffmpeg.size = fileSize(std::string(dir) + "/ffmpeg.png");
        if (SHAPES[k].preview)
          rows[k].ffmpeg.previewSize = fileSize(std::string(dir) + "/ffmpeg-preview.png");
      }
    }
  }
  scrot.size = fileSize(scrotFile);
  maim.size = fileSize(maimFile);
  for (const char* name : {"scrot.png", "maim.png", "ffmpeg.png", "ffmpeg-preview.png"})
    std::remove((std::string(dir) + "/" + name).c_str());
  ::rmdir(dir);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== %dx%d, %d rounds, medians (load average %.1f on %ld cores)\n", width, height,
              rounds, load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("  %-40s %10s %18s %10s %10s\n", "", "time (ms)", "PNG (bytes)", "CPU (ms)",
              "peer/ours");
  for (size_t k = 0; k < SHAPE_COUNT; ++k) {
    std::string ours = std::string("kestrovan-computer ") + SHAPES[k].name;
    std::string peer = std::string("ffmpeg x11grab ") + SHAPES[k].name;
    printTimed(ours.c_str(), rows[k].ours);
    double ratio = rows[k].ffmpeg.ms.empty() ? 0 : rows[k].ffmpeg.median() / rows[k].ours.median();
    printTimed(peer.c_str(), rows[k].ffmpeg, ratio);
  }
  const double full = rows[0].ours.median();
  printTimed("scrot -o file.png (full)", scrot, scrot.ms.empty() ? 0 : scrot.median() / full);
  printTimed("maim file.png (full)", maim, maim.ms.empty() ? 0 : maim.median() / full);
  std::printf("  floor under any whole-screen capture (the X server's own copy):\n");
  const std::pair<const char*, const Timed*> floors[] = {
      {"screen copied into shared memory", &bareRead}, {"a round trip, then that copy", &tripAndRead}};
  for (auto [name, timed] : floors) {
    if (timed->median() <= 0)
      std::printf("  %-40s %10s\n", name, "failed");
    else
      std::printf("  %-40s %10.1f\n", name, timed->median());
  }

  std::printf("  targets:\n");
  for (size_t k : {size_t(1), size_t(3)}) {
    double ratio = pairedRatio(rows[k].ours, rows[0].ours);
    std::printf("    %-36s %.2f of full size (<= 0.70) %s\n", SHAPES[k].name, ratio, verdict(ratio <= 0.7));
  }
  double tiny = pairedRatio(rows[4].ours, rows[0].ours);
  std::printf("    %-36s %.2f of full size (<= 0.25) %s\n", SHAPES[4].name, tiny, verdict(tiny <= 0.25));
  if (bareRead.median() > 0 && tripAndRead.median() > 0)
    std::printf("    %-36s the server's copy alone is %.2f of full size, %.2f with a round trip\n",
                "", pairedRatio(bareRead, rows[0].ours), pairedRatio(tripAndRead, rows[0].ours));
  for (auto [with, without] : {std::pair{size_t(2), size_t(0)}, {size_t(3), size_t(1)}}) {
    double added = pairedRatio(rows[with].ours, rows[without].ours) - 1;
    std::printf("    %-36s preview adds %.0f%% (<= 20%%) %s\n", SHAPES[with].name, 100 * added,
                verdict(added <= 0.2));
  }
  if (!scrot.ms.empty()) {
    double faster = scrot.median() / full, size = double(rows[0].ours.size) / double(scrot.size);
    std::printf("    %-36s %.1fx faster than scrot (>= 8) %s\n", "full", faster, verdict(faster >= 8));
    std::printf("    %-36s PNG %.3f of scrot's size (<= 1) %s\n", "full", size, verdict(size <= 1));
  }
  if (!maim.ms.empty())
    std::printf("    %-36s %.1fx faster than maim, PNG %.3f of maim's size\n", "full",
                maim.median() / full, double(rows[0].ours.size) / double(maim.size));
  std::fflush(stdout);
  helper.closeInput();
  helper.wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The timed reading of an answer line should cost this process no more than a copy:
  // freed line buffers are kept for the next answer instead of being handed back and
  // faulted in again page by page (measured: 34 to 55 page faults, several tenths of a
  // millisecond, for every answer above 256 KiB).
  kestrovan::keepFreedMemory();
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::string bin = KESTROVAN_BENCH_DIR;
  int failures = 0;
  failures += benchSize(1920, 1080, rounds, bin);
  failures += benchSize(3840, 2160, rounds, bin);
  return failures ? 1 : 0;
}
