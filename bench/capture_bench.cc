// The capture benchmark: for each screen size, a private Xvfb with a busy picture on
// its root window, then, alternating round by round, the time from writing a "capture"
// request to reading its whole answer line (full size; 1280x720 with a 400x225
// preview) and the time `scrot -o file.png` and `maim file.png` take to write their
// files of the same screen. Prints medians, PNG sizes, mean CPU time per run (the
// helper's own, the tools' user+system; the X server's share is not counted) and
// ratios. One thread.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HelperProcess;
using testing_support::Xvfb;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU time (user + system) of a running process, in ms, from /proc.
double processCpuMs(int pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return 0;
  char text[1024] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = 0;
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const char* rest = std::strrchr(text, ')');
  if (!rest) return 0;
  unsigned long utime = 0, stime = 0;
  std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Runs a program with DISPLAY set and waits for it; its wall time in ms, or -1, and
// its CPU time in *cpuMs.
double timedRun(const std::string& display, std::vector<std::string> args, double* cpuMs) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  env.push_back("DISPLAY=" + display);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double ms = millisSince(start);
  *cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

long fileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

// Bytes of the data a Base64 text stands for.
long decodedSize(const std::string& text) {
  long padding = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  return long(text.size() / 4 * 3) - padding;
}

struct Timed {
  std::vector<double> ms;
  double cpuMs = 0;  // summed over the counted runs
  long size = 0;
};

// One capture request, timed from writing it to reading its whole line.
bool timedCapture(HelperProcess& helper, const std::string& request, Timed& into,
                  long* previewSize = nullptr) {
  double cpuBefore = processCpuMs(helper.pid());
  auto start = Clock::now();
  helper.writeLine(request);
  auto line = helper.readLine(std::chrono::seconds(60));
  double ms = millisSince(start);
  if (!line) return false;
  into.cpuMs += processCpuMs(helper.pid()) - cpuBefore;
  auto answer = nlohmann::json::parse(*line);
  if (answer.value("ok", false) != true) {
    std::fprintf(stderr, "capture failed: %s\n", line->substr(0, 200).c_str());
    return false;
  }
  into.ms.push_back(ms);
  into.size = decodedSize(answer["data"].get<std::string>());
  if (previewSize && answer.contains("preview"))
    *previewSize = decodedSize(answer["preview"].get<std::string>());
  return true;
}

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

  Timed full, scaled, scrot, maim;
  long previewSize = 0;
  const std::string fullRequest = R"({"id":1,"op":"capture"})";
  const std::string scaledRequest =
      R"({"id":2,"op":"capture","targetWidth":1280,"targetHeight":720,"previewWidth":400,"previewHeight":225})";
  // One warm-up round, not counted.
  for (int round = -1; round < rounds; ++round) {
    Timed sink;
    bool counted = round >= 0;
    if (!timedCapture(helper, fullRequest, counted ? full : sink)) return 1;
    if (!timedCapture(helper, scaledRequest, counted ? scaled : sink, &previewSize)) return 1;
    double sCpu = 0, mCpu = 0;
    double s = timedRun(xvfb.display(), {"scrot", "-o", scrotFile}, &sCpu);
    double m = timedRun(xvfb.display(), {"maim", maimFile}, &mCpu);
    if (counted && s >= 0) scrot.ms.push_back(s), scrot.cpuMs += sCpu;
    if (counted && m >= 0) maim.ms.push_back(m), maim.cpuMs += mCpu;
  }
  scrot.size = fileSize(scrotFile);
  maim.size = fileSize(maimFile);
  std::remove(scrotFile.c_str());
  std::remove(maimFile.c_str());
  ::rmdir(dir);

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== %dx%d, %d rounds, medians (load average %.1f)\n", width, height, rounds,
              load[0]);
  std::printf("%-44s %10s %12s %12s\n", "", "time (ms)", "PNG (bytes)", "CPU (ms)");
  auto row = [](const char* name, const Timed& t) {
    if (t.ms.empty()) return;
    std::printf("%-44s %10.1f %12ld %12.1f\n", name, median(t.ms), t.size,
                t.cpuMs / double(t.ms.size()));
  };
  row("kestrovan-computer capture, full size", full);
  row("kestrovan-computer capture, 1280x720+400x225", scaled);
  std::printf("%-44s %10s %12ld\n", "  (the 400x225 preview)", "", previewSize);
  row("scrot -o file.png", scrot);
  row("maim file.png", maim);
  if (!scrot.ms.empty()) {
    std::printf("full size vs scrot: %.1fx faster, PNG %.3f of scrot's size\n",
                median(scrot.ms) / median(full.ms), double(full.size) / double(scrot.size));
    std::printf("1280x720+preview vs scrot: %.1fx faster\n", median(scrot.ms) / median(scaled.ms));
  }
  if (!maim.ms.empty())
    std::printf("full size vs maim: %.1fx faster, PNG %.3f of maim's size\n",
                median(maim.ms) / median(full.ms), double(full.size) / double(maim.size));
  std::fflush(stdout);
  helper.closeInput();
  helper.wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string bin = KESTROVAN_BENCH_DIR;
  int failures = 0;
  failures += benchSize(1920, 1080, rounds, bin);
  failures += benchSize(3840, 2160, rounds, bin);
  return failures ? 1 : 0;
}
