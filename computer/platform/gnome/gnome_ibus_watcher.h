// SPDX-License-Identifier: MIT
// A small process that outlives the helper and gives ibus-daemon the user's global engine
// back once the helper has ended, by any path (SIGKILL included). Main thread only; the
// object owns its end of the socket the watcher waits on.
#pragma once

#include <string>

namespace computer::gnome {

// ibus-daemon drops the global engine when the connection that registered an engine
// closes, which only happens as the helper's process ends. The watcher reads engine names
// from a socket (the last one wins) and, when it closes, sets that engine again with
// the `ibus` command until the daemon keeps it.
class IbusEngineWatcher {
 public:
  // Starts the watcher for the daemon at `ibusAddress`; started() tells whether it runs.
  explicit IbusEngineWatcher(const std::string& ibusAddress);
  ~IbusEngineWatcher();  // closes the socket: the watcher restores the engine and ends
  IbusEngineWatcher(const IbusEngineWatcher&) = delete;
  IbusEngineWatcher& operator=(const IbusEngineWatcher&) = delete;

  bool started() const { return pipe_ >= 0; }
  // The engine to give back (names with a line break are refused: false).
  bool remember(const std::string& engine);

 private:
  int pipe_ = -1;
  std::string remembered_;
};

// The shell script the watcher runs (exposed for its unit test).
const char* ibusWatcherScript();

}  // namespace computer::gnome
