// SPDX-License-Identifier: MIT
// Test fixture: a private Xvfb server on a free display number picked at random, stopped
// when the object is destroyed. One test owns one server.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class Xvfb {
 public:
  // Starts Xvfb with one screen of the given size and depth, plus extra arguments
  // (for example "-noreset" or "-extension", "XTEST"; a ":N" among them names the display
  // number instead of a random one). Throws when it cannot start.
  explicit Xvfb(int width = 1920, int height = 1080, std::vector<std::string> extraArgs = {},
                int depth = 24);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The DISPLAY value, such as ":5".
  const std::string& display() const { return display_; }

  // Ends the server at once, as a crash would (SIGKILL); stop() ends it politely. The
  // display number stays taken until the object is destroyed, so that no other test's
  // server starts under it while this test's clients still use the name.
  void kill();
  void stop();

  // Runs a shell command with DISPLAY set to this server; its exit status.
  int run(const std::string& command) const;

 private:
  void start(const std::string& number, const std::string& size,
             const std::vector<std::string>& extraArgs);
  void holdNumber();

  int pid_ = -1;
  std::string display_;
  int held_ = -1;  // a socket bound to the number's name once the server has ended
};

}  // namespace testing_support
