// SPDX-License-Identifier: MIT
// Test helper: reads the JSON lines of a toolkit text view (text_client_log.h) from its
// HelperProcess until its whole text is the one expected. Test thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "tests/support/helper_process.h"

namespace testing_support {

// Waits for the client's "ready" line; false on time-out.
inline bool waitForReady(HelperProcess& client, std::chrono::milliseconds timeout =
                                                    std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return false;
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_discarded() && j.value("ev", "") == "ready") return true;
  }
  return false;
}

// Waits for the "ready" line and then for the window to have the keyboard focus (a
// compositor under load hands it over a while after mapping); false when either does
// not come within `timeout`.
inline bool waitForReadyAndFocus(HelperProcess& client, std::chrono::milliseconds timeout =
                                                            std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ready = false, focused = false;
  while (!(ready && focused) && std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return false;
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.value("ev", "") == "ready") ready = true;
    if (j.value("ev", "") == "focus") focused = j.value("in", false);
  }
  return ready && focused;
}

// Reads lines until the whole text equals `expected` or `timeout` passes; the last text
// seen (so that a failing test shows what arrived).
inline std::string waitForText(HelperProcess& client, const std::string& expected,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  std::string last;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (last != expected && std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_discarded() && j.value("ev", "") == "text") last = j.value("text", "");
  }
  return last;
}

}  // namespace testing_support
