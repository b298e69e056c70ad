// SPDX-License-Identifier: MIT
// Test fixture: a private headless sway, run as `nobody` in a runtime folder of its own,
// with outputs set by its config; stopped when the object is destroyed. One test owns one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class Sway {
 public:
  // Starts sway with `outputs` headless outputs (HEADLESS-1, HEADLESS-2, ...) and the
  // given config lines, such as "output HEADLESS-2 mode 1280x720 position 1920 0 scale 2".
  // Waits until its Wayland and IPC sockets answer. Throws when it cannot start.
  explicit Sway(int outputs = 1, std::vector<std::string> config = {});
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // Ends sway (and waits for it); start() brings it back on the same socket name,
  // with new outputs and config.
  void stop();
  void start(int outputs, std::vector<std::string> config);

  const std::string& runtimeDir() const { return dir_; }
  const std::string& waylandDisplay() const { return socket_; }  // such as "wayland-1"
  const std::string& ipcSocket() const { return ipc_; }
  int pid() const { return pid_; }  // sway's own process, for stopping it with signals

  // The environment entries that point a client at this compositor (and away from any
  // X server), in the form HelperProcess takes: an empty value removes the variable.
  std::map<std::string, std::string> clientEnv() const;

  // Runs swaymsg with the arguments (each one shell-quoted here); its exit status, and
  // with swaymsgOutput its standard output.
  int swaymsg(const std::vector<std::string>& args) const;
  std::string swaymsgOutput(const std::vector<std::string>& args) const;

  // Runs a shell command as a client of this compositor; its exit status.
  int run(const std::string& command) const;

  // Starts a long-running client (such as swaybg) in the background; it is ended by
  // stop() or the destructor. Returns its pid.
  int spawn(const std::vector<std::string>& argv);

 private:
  std::string dir_;
  std::string socket_ = "wayland-1";
  std::string ipc_;
  int pid_ = -1;
  std::vector<int> clients_;

  std::string envPrefix() const;
};

}  // namespace testing_support
