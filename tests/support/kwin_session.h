// SPDX-License-Identifier: MIT
// Test fixture: a private headless KWin with its own folders, session and system buses,
// and the helper declared to it; everything it started is ended when it is destroyed.
// One test thread owns one session.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct KwinOptions {
  int width = 1280;
  int height = 800;
  int outputs = 1;        // virtual outputs, side by side
  bool xwayland = false;  // KWin starts Xwayland and sets DISPLAY for its clients
  // Programs declared to KWin before it starts, by absolute path: each gets a copy of the
  // repository's desktop entry with only Exec changed, so it may use what the helper may.
  std::vector<std::string> declared;
};

class KwinSession {
 public:
  // Makes the private folders and buses, a copy of kwin_wayland without its file
  // capability (same name: KWin finds its plugins by it), starts it and waits until its
  // Wayland socket and its D-Bus name answer. Throws when it cannot start.
  explicit KwinSession(KwinOptions options = {});
  ~KwinSession();
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;

  const std::string& root() const { return root_; }
  const std::string& waylandDisplay() const { return socket_; }
  int kwinPid() const { return kwinPid_; }

  // What points a client at this session (Wayland socket, buses, private folders) and
  // away from the real desktop: DISPLAY is removed unless Xwayland runs.
  std::map<std::string, std::string> clientEnv() const;

  // Declares one more program (see KwinOptions::declared); KWin reads it within a second.
  void declare(const std::string& programPath);

  // Runs a shell command as a client of this session; its exit status, and with
  // runOutput what it printed.
  int run(const std::string& command) const;
  std::string runOutput(const std::string& command) const;

  // Starts a long-running client in the background with this session's environment plus
  // `extraEnv`; its standard output goes to `outputPath` when given. Ended with the
  // session. Returns its pid.
  int spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& extraEnv = {},
            const std::string& outputPath = "");

 private:
  KwinOptions options_;
  std::string root_;
  std::string socket_;
  std::string sessionBus_, systemBus_;
  int sessionBusPid_ = -1, systemBusPid_ = -1, kwinPid_ = -1;
  std::vector<int> clients_;

  int launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& outputPath);
  void waitUntilReady();
  std::string envPrefix() const;
  void endAll();
};

// The repository's desktop entry with Exec pointed at `programPath`.
std::string desktopEntryFor(const std::string& programPath);

}  // namespace testing_support
