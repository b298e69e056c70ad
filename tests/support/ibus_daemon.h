// SPDX-License-Identifier: MIT
// Test fixture: a private ibus-daemon (no panel, no config process, settings in memory)
// listening on a socket in a folder of its own, ended with its engines on destruction.
// One test thread owns one daemon.
#pragma once

#include <map>
#include <string>

namespace testing_support {

class IbusDaemon {
 public:
  // Starts the daemon and waits until it answers; throws when it does not.
  IbusDaemon();
  ~IbusDaemon();
  IbusDaemon(const IbusDaemon&) = delete;
  IbusDaemon& operator=(const IbusDaemon&) = delete;

  // The value of IBUS_ADDRESS that reaches this daemon.
  const std::string& address() const { return address_; }
  // IBUS_ADDRESS and the private folders, in the form HelperProcess takes.
  std::map<std::string, std::string> env() const;

  // The global engine ("" when none), and setting it (true when the daemon took it).
  std::string engine() const;
  bool setEngine(const std::string& name) const;
  // Waits up to `timeoutMs` for the global engine to be `name`.
  bool waitForEngine(const std::string& name, int timeoutMs) const;

 private:
  void stop();
  std::string dir_, address_;
  int pid_ = -1;
};

}  // namespace testing_support
