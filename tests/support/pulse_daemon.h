// SPDX-License-Identifier: MIT
// Test fixture: a private PulseAudio daemon whose only source is a pipe fed in real time
// (queued speech, else silence). One test owns it; destruction stops all and cleans up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PulseDaemon {
 public:
  // Starts the daemon in a new 0700 folder and waits until clients can connect.
  // Throws std::runtime_error when it cannot start.
  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // The server address for clients ("unix:<folder>/native").
  std::string server() const { return "unix:" + folder_ + "/native"; }
  // Environment for a client program: PULSE_SERVER, XDG_RUNTIME_DIR and HOME.
  std::map<std::string, std::string> clientEnv() const;
  // Points this process's own PulseAudio clients at the daemon.
  void useInThisProcess() const;

  // Queues 16 kHz mono samples; the writer sends them after what is queued already.
  void feed(const std::vector<int16_t>& samples);
  // Waits until everything queued has gone into the pipe.
  void waitFed();
  // Samples still queued.
  size_t queued();

  // Kills the daemon at once, as a crash would: its clients see the connection drop.
  void kill();
  // Runs pactl against the daemon with `arguments` (shell words); its standard output,
  // or nullopt when it fails.
  std::optional<std::string> pactl(const std::string& arguments) const;

 private:
  void write();

  std::string folder_;
  int pid_ = -1;
  int pipe_ = -1;   // the writer's end
  int stale_ = -1;  // a reading end, to drop audio nobody took
  std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<int16_t> queue_;
  bool stopping_ = false;
  std::thread writer_;
};

// Environment for a client program that finds no PulseAudio server: a server address
// that does not exist, and a runtime folder without a socket.
std::map<std::string, std::string> noPulseServerEnv();

}  // namespace testing_support
