// Test fixture of the X11 input tests: a private Xvfb, the logging client with the
// keyboard focus (tests/support/input_logger.cc) and the helper serving requests, with
// readers for what the client logged. Test thread only; everything ends with the object.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <sstream>

#include "tests/support/helper_process.h"
#include "tests/support/xvfb.h"

namespace testing_support {

using nlohmann::json;

inline std::string bin(const char* name) { return binDir() + "/" + name; }

inline std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline std::string unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One server, one logging window with the focus, one helper serving requests.
class InputSession {
 public:
  explicit InputSession(std::vector<std::string> xvfbArgs = {},
                        std::vector<std::string> loggerArgs = {})
      : xvfb_(1024, 768, std::move(xvfbArgs)),
        logger_(bin("input_logger"), loggerArgs, {{"DISPLAY", xvfb_.display()}}),
        helper_(bin("kestrovan-computer"), {"--serve"}, {{"DISPLAY", xvfb_.display()}}) {
    auto first = logger_.readLine();
    if (first != "ready") throw std::runtime_error("logger did not start");
  }

  json request(json r) {
    send(std::move(r));
    return answer();
  }

  // Sends a request without waiting for its answer.
  void send(json r) {
    r["id"] = ++id_;
    helper_.writeLine(r.dump());
  }

  // The next answer line, parsed; null when none came.
  json answer(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto line = helper_.readLine(timeout);
    if (!line) return json();
    return json::parse(*line);
  }

  void expectOk(const json& r) {
    json a = request(r);
    EXPECT_EQ(a["ok"], true) << r.dump() << " -> " << a.dump();
  }

  // Logged lines up to and including the first one for which `last` holds.
  std::vector<std::vector<std::string>> until(
      const std::function<bool(const std::vector<std::string>&)>& last) {
    std::vector<std::vector<std::string>> lines;
    while (auto line = logger_.readLine(std::chrono::seconds(10))) {
      lines.push_back(words(*line));
      if (last(lines.back())) return lines;
    }
    ADD_FAILURE() << "the logger stopped before the expected line";
    return lines;
  }

  // Key lines up to the F12 that a sentinel chord presses after everything else.
  std::vector<std::vector<std::string>> keysUntilSentinel() {
    expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
    auto lines = until([](auto& w) { return w.size() == 4 && w[0] == "key" && w[1] == "ffc9"; });
    if (!lines.empty()) {
      EXPECT_EQ(lines.back()[2], "0") << "a modifier stayed down";
      lines.pop_back();
    }
    return lines;
  }

  // The text a sequence of key lines spells (Return logged as CR).
  static std::string text(const std::vector<std::vector<std::string>>& lines) {
    std::string out;
    for (auto& w : lines)
      if (w.size() == 4 && w[0] == "key") out += unhex(w[3]);
    for (char& c : out)
      if (c == '\r') c = '\n';
    return out;
  }

  Xvfb& xvfb() { return xvfb_; }
  HelperProcess& logger() { return logger_; }
  HelperProcess& helper() { return helper_; }

 private:
  Xvfb xvfb_;
  HelperProcess logger_;
  HelperProcess helper_;
  int id_ = 0;
};

}  // namespace testing_support
