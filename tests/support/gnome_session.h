// SPDX-License-Identifier: MIT
// Test fixture: a private headless GNOME session (its own session and system buses,
// pipewire, wireplumber, then mutter or gnome-shell with virtual monitors) in folders of
// its own under /tmp; every process it starts is ended when the object is destroyed.
// One test thread owns one session.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

class GnomeSession {
 public:
  enum class Compositor {
    Mutter,  // mutter --no-x11: about 0.7 s to start; no shell interfaces, no Xwayland
    Shell,   // gnome-shell: about 4 s to start; adds the shell's own interfaces
  };

  struct Options {
    Compositor compositor = Compositor::Mutter;
    std::vector<std::string> monitors = {"1920x1080", "1280x720"};
    bool unsafeMode = false;  // the shell's Eval and Screenshot, for test steps only
    // "schema key value" lines for gsettings, applied before the compositor starts.
    std::vector<std::vector<std::string>> settings;
  };

  // Starts everything and waits until DisplayConfig answers (and, for the shell, until
  // it says it started). Throws when a part cannot start.
  GnomeSession() : GnomeSession(Options{}) {}
  explicit GnomeSession(Options options);
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  // Ends the compositor (and the clients spawned into it); startCompositor brings it
  // back on the same buses and Wayland socket name (starting it a second time if the
  // first start does not complete).
  void stopCompositor();
  void startCompositor();

  // The environment entries that point a client at this session (and away from any X
  // server or other bus), in the form HelperProcess takes: an empty value removes one.
  std::map<std::string, std::string> clientEnv() const;

  // Runs a shell command inside the session's environment: its exit status, and with
  // output its standard output.
  int run(const std::string& command) const;
  std::string output(const std::string& command) const;

  // Starts a long-running client in the session; ended by stopCompositor or the
  // destructor. Its standard output goes to `stdoutPath` when given. Returns its pid.
  int spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = "");

  // Runs JavaScript in the shell (unsafe mode only); whether it succeeded.
  bool shellEval(const std::string& script) const;

  const std::string& dir() const { return dir_; }
  const std::string& runtimeDir() const { return runtime_; }
  const std::string& sessionBus() const { return sessionBus_; }  // D-Bus address
  int compositorPid() const { return compositor_; }

 private:
  Options options_;
  std::string dir_, runtime_, sessionBus_, systemBus_;
  int systemDaemon_ = -1, sessionDaemon_ = -1, pipewire_ = -1, wireplumber_ = -1;
  int compositor_ = -1;
  std::vector<int> clients_;

  std::map<std::string, std::string> fullEnv() const;
  // One start of the compositor, waited for; false (and nothing left running) when it
  // did not come up in time.
  bool startCompositorOnce(const std::vector<std::string>& argv, const std::string& logName);
  std::string envPrefix() const;
  int start(const std::vector<std::string>& argv, const std::string& logName);
  void waitForFile(const std::string& path, int pid, const char* what) const;
  void endAll();
};

}  // namespace testing_support
