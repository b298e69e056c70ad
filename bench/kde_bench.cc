// SPDX-License-Identifier: MIT
// The KDE benchmark, on a private headless KWin with the helper and this program declared
// to it. Capture: for 1280x720 and 1920x1080 showing the busy desktop picture, round by
// round, the time from writing a "capture" request to reading its whole answer against
// the raw screenshot call (KWin's ScreenShot2 into a pipe, every pixel read) made here,
// the floor any capture through KWin stands on. Typing: 200 distinct CJK characters into
// a GTK 3 text view, request to answer, checked exact, against one paste of the same text
// through the clipboard route alone (offer, paste keys, fetched, restore) made here.
// Prints medians and ratios. One thread (the clipboard serves on its own).
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/freed_memory.h"
#include "computer/platform/kde/clipboard.h"
#include "computer/platform/kde/fake_input.h"
#include "computer/platform/kde/screenshot.h"
#include "tests/support/helper_process.h"
#include "tests/support/kwin_session.h"
#include "tests/support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HelperProcess;
using testing_support::KwinOptions;
using testing_support::KwinSession;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string selfPath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// This process becomes a client of the session, as the helper is.
void joinSession(const KwinSession& kwin) {
  for (const auto& [key, value] : kwin.clientEnv()) {
    if (value.empty()) ::unsetenv(key.c_str());
    else ::setenv(key.c_str(), value.c_str(), 1);
  }
}

GDBusConnection* sessionBus() {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

nlohmann::json timedRequest(HelperProcess& helper, const nlohmann::json& request,
                            std::vector<double>* times) {
  auto start = Clock::now();
  helper.writeLine(request.dump());
  auto line = helper.readLine(std::chrono::seconds(60));
  double ms = millisSince(start);
  if (!line) return nullptr;
  nlohmann::json answer = nlohmann::json::parse(*line, nullptr, false);
  if (!answer.is_object() || answer.value("ok", false) != true) {
    std::fprintf(stderr, "request failed: %s\n", line->substr(0, 200).c_str());
    return nullptr;
  }
  if (times) times->push_back(ms);
  return answer;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string cjk(char32_t from, int count) {
  std::string out;
  for (char32_t cp = from; cp < from + char32_t(count); ++cp) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool waitFor(const std::function<bool()>& holds, std::chrono::seconds patience) {
  auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return holds();
}

int benchCapture(int width, int height, int rounds, const std::string& bin) {
  KwinOptions options;
  options.width = width;
  options.height = height;
  options.declared = {bin + "/kestrovan-computer", selfPath()};
  KwinSession kwin(options);
  joinSession(kwin);
  const std::string picture = kwin.root() + "/busy.png";
  {
    testing_support::Xvfb xvfb(width, height, {"-noreset"});
    if (xvfb.run("'" + bin + "/busy_picture'") != 0 ||
        xvfb.run("scrot -o '" + picture + "'") != 0) {
      std::fprintf(stderr, "could not paint the picture\n");
      return 1;
    }
  }
  kwin.spawn({"swaybg", "-o", "Virtual-0", "-i", picture, "-m", "stretch"});
  HelperProcess helper(bin + "/kestrovan-computer", {"--serve"}, kwin.clientEnv());
  GDBusConnection* bus = sessionBus();
  const nlohmann::json full = {{"id", 1}, {"op", "capture"}};
  // Shown once the PNG is far larger than a blank screen's.
  bool shown = waitFor(
      [&] {
        nlohmann::json a = timedRequest(helper, full, nullptr);
        return !a.is_null() && a["data"].get<std::string>().size() > 100000;
      },
      std::chrono::seconds(20));
  if (!shown) {
    std::fprintf(stderr, "the picture never showed\n");
    return 1;
  }
  std::vector<double> helperMs, rawMs;
  for (int round = -1; round < rounds; ++round) {
    std::vector<double>* sink = round >= 0 ? &helperMs : nullptr;
    if (timedRequest(helper, full, sink).is_null()) return 1;
    auto start = Clock::now();
    std::string error;
    std::optional<computer::Image> raw = computer::kde::captureScreen(bus, "Virtual-0", &error);
    double ms = millisSince(start);
    if (!raw) {
      std::fprintf(stderr, "raw screenshot failed: %s\n", error.c_str());
      return 1;
    }
    if (round >= 0) rawMs.push_back(ms);
  }
  g_object_unref(bus);
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== KDE (headless KWin) capture %dx%d, %d rounds, medians (load average %.1f)\n",
              width, height, rounds, load[0]);
  std::printf("%-52s %10.1f ms\n", "kestrovan-computer capture, full size PNG", median(helperMs));
  std::printf("%-52s %10.1f ms\n", "raw ScreenShot2 CaptureScreen, pixels read", median(rawMs));
  std::printf("capture vs the raw call: %.2fx its time\n", median(helperMs) / median(rawMs));
  std::fflush(stdout);
  helper.closeInput();
  helper.wait();
  return 0;
}

int benchTyping(int rounds, const std::string& bin) {
  KwinOptions options;
  options.declared = {bin + "/kestrovan-computer", selfPath()};
  KwinSession kwin(options);
  joinSession(kwin);
  const std::string textFile = kwin.root() + "/view.txt", logFile = kwin.root() + "/view.log";
  kwin.spawn({bin + "/gtk3_text_view", "--fullscreen", "--out", textFile}, {}, logFile);
  if (!waitFor([&] { return readFile(logFile).find(R"("in":true)") != std::string::npos; },
               std::chrono::seconds(20))) {
    std::fprintf(stderr, "the text view never took the focus\n");
    return 1;
  }
  HelperProcess helper(bin + "/kestrovan-computer", {"--serve"}, kwin.clientEnv());
  std::vector<double> typedMs, pasteMs;
  std::string expected;
  int inexact = 0;
  char32_t next = 0x4E00;
  for (int round = -1; round < rounds; ++round) {
    const std::string text = cjk(next, 200);
    next += 200;
    if (timedRequest(helper, {{"id", 2}, {"op", "key"}, {"action", "type"}, {"text", text}},
                     round >= 0 ? &typedMs : nullptr)
            .is_null())
      return 1;
    expected += text;
    // Outside the timing: the view has the whole text so far, in order (a loaded machine
    // may take the view a while to lay out thousands of characters).
    if (!waitFor([&] { return readFile(textFile) == expected; }, std::chrono::seconds(30))) {
      ++inexact;
      expected = readFile(textFile);
    }
  }
  helper.closeInput();
  helper.wait();

  // The clipboard route alone: one paste of the whole text, made here.
  std::unique_ptr<computer::kde::FakeInput> input = computer::kde::FakeInput::open();
  std::unique_ptr<computer::kde::Clipboard> clipboard = computer::kde::Clipboard::open();
  if (!input || !clipboard) {
    std::fprintf(stderr, "this program got no fake input or clipboard\n");
    return 1;
  }
  for (int round = -1; round < rounds; ++round) {
    const std::string text = cjk(next, 200);
    next += 200;
    auto start = Clock::now();
    clipboard->offer(text, std::chrono::milliseconds(1000));
    input->key(KEY_LEFTCTRL, true);
    input->key(KEY_V, true);
    input->key(KEY_V, false);
    input->key(KEY_LEFTCTRL, false);
    input->settle();
    bool fetched = clipboard->waitFetched(std::chrono::seconds(5), std::chrono::milliseconds(25));
    clipboard->restore();
    double ms = millisSince(start);
    if (!fetched) {
      std::fprintf(stderr, "the paste was not fetched\n");
      return 1;
    }
    if (round >= 0) pasteMs.push_back(ms);
  }
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("\n== KDE (headless KWin) typing 200 distinct CJK into GTK 3, %d rounds, medians "
              "(load average %.1f)\n", rounds, load[0]);
  std::printf("%-52s %10.1f ms (%d of %d rounds not exact)\n",
              "kestrovan-computer type, request to answer", median(typedMs), inexact, rounds + 1);
  std::printf("%-52s %10.1f ms\n", "one paste through the clipboard route alone",
              median(pasteMs));
  std::printf("typing vs one bare paste: %.2fx its time\n", median(typedMs) / median(pasteMs));
  std::fflush(stdout);
  return inexact ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  kestrovan::keepFreedMemory();
  // kde_bench [ROUNDS] [capture|typing]
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::string bin = KESTROVAN_BENCH_DIR;
  int failures = 0;
  const std::string only = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "capture") {
    failures += benchCapture(1280, 720, rounds, bin);
    failures += benchCapture(1920, 1080, rounds, bin);
  }
  if (only.empty() || only == "typing") failures += benchTyping(rounds, bin);
  return failures ? 1 : 0;
}
