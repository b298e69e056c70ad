// SPDX-License-Identifier: MIT
// The Wayland benchmark: for each output size, a private headless sway showing the busy
// desktop picture (painted on a private Xvfb by busy_picture, saved with scrot, shown
// with swaybg), then, alternating round by round: the time from writing a "capture"
// request to reading its whole answer (full size; 1280x720 with a 400x225 preview)
// against `grim file.png`, and a "displays" request against `swaymsg -t get_outputs`.
// Prints medians, PNG sizes and ratios. One thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_runs.h"
#include "common/freed_memory.h"
#include "tests/support/helper_process.h"
#include "tests/support/sway.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HelperProcess;
using testing_support::Sway;

using bench::decodedSize;
using bench::fileSize;
using bench::median;
using bench::millisSince;
using bench::timedRun;

// One request, timed from writing it to reading its whole line; the answer or null.
nlohmann::json timedRequest(HelperProcess& helper, const std::string& request,
                            std::vector<double>& times) {
  auto start = Clock::now();
  helper.writeLine(request);
  auto line = helper.readLine(std::chrono::seconds(60));
  double ms = millisSince(start);
  if (!line) return nullptr;
  nlohmann::json answer = nlohmann::json::parse(*line, nullptr, false);
  if (!answer.is_object() || answer.value("ok", false) != true) {
    std::fprintf(stderr, "request failed: %s\n", line->substr(0, 200).c_str());
    return nullptr;
  }
  times.push_back(ms);
  return answer;
}

// The busy desktop picture at this size, as a PNG file.
bool paintPicture(int width, int height, const std::string& bin, const std::string& path) {
  testing_support::Xvfb xvfb(width, height, {"-noreset"});
  return xvfb.run("'" + bin + "/busy_picture'") == 0 &&
         xvfb.run("scrot -o '" + path + "'") == 0;
}

int benchSize(int width, int height, int rounds, const std::string& bin) {
  const std::string mode = std::to_string(width) + "x" + std::to_string(height);
  Sway sway(1, {"output HEADLESS-1 mode " + mode + " position 0 0"});
  const std::string picture = sway.runtimeDir() + "/busy.png";
  const std::string grimFile = sway.runtimeDir() + "/grim.png";
  if (!paintPicture(width, height, bin, picture)) {
    std::fprintf(stderr, "could not paint the picture\n");
    return 1;
  }
  sway.spawn({"swaybg", "-o", "HEADLESS-1", "-i", picture, "-m", "stretch"});
  auto env = sway.clientEnv();
  HelperProcess helper(bin + "/kestrovan-computer", {"--serve"}, env);

  // Wait until the picture is on screen: its PNG is much larger than a blank one's.
  const std::string fullRequest = R"({"id":1,"op":"capture"})";
  for (int i = 0;; ++i) {
    std::vector<double> ignored;
    nlohmann::json answer = timedRequest(helper, fullRequest, ignored);
    if (answer.is_null()) return 1;
    if (decodedSize(answer["data"]) > 100000) break;
    if (i == 200) {
      std::fprintf(stderr, "the picture never showed\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> full, scaled, grim, displays, swaymsg;
  long fullSize = 0, scaledSize = 0, previewSize = 0;
  const std::string scaledRequest =
      R"({"id":2,"op":"capture","targetWidth":1280,"targetHeight":720,"previewWidth":400,"previewHeight":225})";
  const std::string displaysRequest = R"({"id":3,"op":"displays"})";
  for (int round = -1; round < rounds; ++round) {  // one warm-up round
    std::vector<double> sink;
    bool counted = round >= 0;
    nlohmann::json a = timedRequest(helper, fullRequest, counted ? full : sink);
    nlohmann::json b = timedRequest(helper, scaledRequest, counted ? scaled : sink);
    nlohmann::json c = timedRequest(helper, displaysRequest, counted ? displays : sink);
    if (a.is_null() || b.is_null() || c.is_null()) return 1;
    fullSize = decodedSize(a["data"]);
    scaledSize = decodedSize(b["data"]);
    previewSize = b.contains("preview") ? decodedSize(b["preview"]) : 0;
    double g = timedRun(env, {"grim", grimFile});
    double s = timedRun(env, {"swaymsg", "-s", sway.ipcSocket(), "-t", "get_outputs"});
    if (counted && g >= 0) grim.push_back(g);
    if (counted && s >= 0) swaymsg.push_back(s);
  }
  const long grimSize = fileSize(grimFile);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== Wayland (headless sway) %s, %d rounds, medians (load average %.1f)\n",
              mode.c_str(), rounds, load[0]);
  std::printf("%-46s %10s %12s\n", "", "time (ms)", "PNG (bytes)");
  std::printf("%-46s %10.1f %12ld\n", "kestrovan-computer capture, full size", median(full), fullSize);
  std::printf("%-46s %10.1f %12ld\n", "kestrovan-computer capture, 1280x720+400x225",
              median(scaled), scaledSize);
  std::printf("%-46s %10s %12ld\n", "  (the 400x225 preview)", "", previewSize);
  std::printf("%-46s %10.1f %12ld\n", "grim file.png", median(grim), grimSize);
  std::printf("%-46s %10.2f\n", "kestrovan-computer displays", median(displays));
  std::printf("%-46s %10.2f\n", "swaymsg -t get_outputs", median(swaymsg));
  if (!grim.empty())
    std::printf("full size vs grim: %.1fx faster, PNG %.3f of grim's size\n",
                median(grim) / median(full), double(fullSize) / double(grimSize));
  if (!swaymsg.empty())
    std::printf("displays vs swaymsg -t get_outputs: %.1fx faster\n",
                median(swaymsg) / median(displays));
  std::fflush(stdout);
  helper.closeInput();
  helper.wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kestrovan::keepFreedMemory();
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string bin = KESTROVAN_BENCH_DIR;
  int failures = 0;
  failures += benchSize(1920, 1080, rounds, bin);
  failures += benchSize(3840, 2160, rounds, bin);
  return failures ? 1 : 0;
}
