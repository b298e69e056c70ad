// Test fixture of the Wayland input tests: a private headless sway with two outputs of
// different scales, the helper serving requests, and logging clients
// (tests/support/wayland_logger.cc) with readers for what they logged. Test thread only;
// everything ends with the objects.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/sway.h"

namespace wayland_session {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::Sway;

inline std::string bin(const char* name) { return testing_support::binDir() + "/" + name; }

// HEADLESS-1: 1280x720 pixels at scale 1 at the origin. HEADLESS-2: 1280x720 pixels at
// scale 2 (640x360 logical) to its right.
inline const std::vector<std::string> TWO_OUTPUTS = {
    "output HEADLESS-1 mode 1280x720 position 0 0 scale 1",
    "output HEADLESS-2 mode 1280x720 position 1280 0 scale 2",
};

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One logging client: its process and its parsed lines.
class Logger {
 public:
  Logger(const Sway& sway, const std::string& appId)
      : process_(bin("wayland_logger"), {appId}, sway.clientEnv()) {}

  // Lines up to and including the first for which `last` holds.
  std::vector<json> until(const std::function<bool(const json&)>& last,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<json> lines;
    while (auto line = process_.readLine(timeout)) {
      lines.push_back(json::parse(*line));
      if (last(lines.back())) return lines;
    }
    ADD_FAILURE() << "the logger stopped before the expected line";
    return lines;
  }

  // Waits until the window has its final size and both devices of the seat.
  json waitShown() {
    json size;
    bool pointer = false, keyboard = false;
    until([&](const json& l) {
      if (l["ev"] == "configure" && l["width"] != 0) size = l;
      if (l["ev"] == "seat") {
        pointer = l["pointer"];
        keyboard = l["keyboard"];
      }
      return !size.is_null() && pointer && keyboard;
    });
    return size;
  }

  int pid() const { return process_.pid(); }

 private:
  HelperProcess process_;
};

// The compositor, the helper, and the ids of the two displays.
class WaylandSession {
 public:
  WaylandSession()
      : sway_(2, withConfig()),
        helper_(bin("kestrovan-computer"), {"--serve"}, sway_.clientEnv()) {
    json displays = request({{"op", "displays"}})["displays"];
    for (const json& d : displays) {
      if (d["originX"] == 0) first_ = d["id"];
      if (d["originX"] == 1280) second_ = d["id"];
    }
    // The helper's devices exist before any logger starts, so no logger misses them.
    expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  }

  static std::vector<std::string> withConfig() {
    std::vector<std::string> config = TWO_OUTPUTS;
    config.push_back("focus_follows_mouse no");
    config.push_back("workspace 1 output HEADLESS-1");
    config.push_back("workspace 2 output HEADLESS-2");
    return config;
  }

  // A logger fullscreen on the output of workspace 1 or 2.
  std::unique_ptr<Logger> loggerOn(int workspace) {
    sway_.swaymsg({"workspace", "number", std::to_string(workspace)});
    auto logger = std::make_unique<Logger>(sway_, "logger-" + std::to_string(workspace));
    logger->waitShown();
    return logger;
  }

  json request(json r) {
    r["id"] = ++id_;
    helper_.writeLine(r.dump());
    auto line = helper_.readLine(std::chrono::seconds(20));
    if (!line) return json();
    return json::parse(*line);
  }

  void expectOk(const json& r) {
    json a = request(r);
    EXPECT_EQ(a["ok"], true) << r.dump() << " -> " << a.dump();
  }

  Sway& sway() { return sway_; }
  HelperProcess& helper() { return helper_; }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

 private:
  Sway sway_;
  HelperProcess helper_;
  std::string first_, second_;
  int id_ = 0;
};

// The pointer as a client saw it: the buttons with the surface-local position where
// each one happened, and the wheel steps.
struct PointerLog {
  std::vector<std::string> buttons;  // "272 1 100.5 50.5"
  std::vector<std::string> steps;    // "0 3": axis, discrete steps
  std::vector<std::pair<double, double>> motions;
  std::set<int> held;
};

inline std::string position(double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f", x, y);
  return buf;
}

inline PointerLog pointerLog(const std::vector<json>& lines) {
  PointerLog log;
  double x = 0, y = 0;
  for (const json& l : lines) {
    if (l["ev"] == "enter" || l["ev"] == "motion") {
      x = l["x"];
      y = l["y"];
      if (l["ev"] == "motion") log.motions.emplace_back(x, y);
    } else if (l["ev"] == "button") {
      int button = l["button"], state = l["state"];
      log.buttons.push_back(std::to_string(button) + " " + std::to_string(state) + " " +
                            position(x, y));
      if (state)
        log.held.insert(button);
      else
        log.held.erase(button);
    } else if (l["ev"] == "discrete") {
      log.steps.push_back(std::to_string(l["axis"].get<int>()) + " " +
                          std::to_string(l["steps"].get<int>()));
    }
  }
  return log;
}

// Moves to a pixel no test uses and reads the logger up to that motion.
inline std::vector<json> pointerUntilSentinel(WaylandSession& s, Logger& logger,
                                       const std::string& display, double scale) {
  s.expectOk({{"op", "pointer"}, {"action", "move"}, {"display", display}, {"x", 999},
              {"y", 333}});
  return logger.until([&](const json& l) {
    return (l["ev"] == "motion" || l["ev"] == "enter") &&
           std::abs(l["x"].get<double>() - 999 / scale) < 0.01 &&
           std::abs(l["y"].get<double>() - 333 / scale) < 0.01;
  });
}

inline json with(json request, const json& more) {
  request.update(more);
  return request;
}

// Key lines up to the F12 that a sentinel chord presses after everything else, with the
// modifier state and the held keys checked at that point.
inline std::vector<json> keysUntilSentinel(WaylandSession& s, Logger& logger) {
  s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  std::set<int> held;
  auto lines = logger.until([&](const json& l) {
    if (l["ev"] == "key") {
      if (l["state"] == 1)
        held.insert(l["key"].get<int>());
      else
        held.erase(l["key"].get<int>());
    }
    return l["ev"] == "key" && l["sym"] == 0xffc9 && l["state"] == 0;
  });
  EXPECT_TRUE(held.empty()) << "a key stayed down";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if ((*it)["ev"] == "mods") {
      EXPECT_EQ((*it)["depressed"], 0) << "a modifier stayed set";
      break;
    }
  return lines;
}

}  // namespace wayland_session
