// SPDX-License-Identifier: MIT
// Test harness: starts a real helper program as a child process with pipes on its
// standard streams, writes request lines and reads answer lines with time-outs.
// One test thread owns a HelperProcess; the child is killed when it is destroyed.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The folder that holds the built programs (build/bin), taken from the build.
std::string binDir();

class HelperProcess {
 public:
  // Starts `program` (a path) with `args`; `env` entries are added to (or, with an
  // empty value, removed from) the inherited environment.
  HelperProcess(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes raw bytes to the child's standard input.
  void write(const std::string& bytes);
  // Writes raw bytes without reading the child's output meanwhile, as a host that has
  // stopped reading does; gives up after `timeout`. Whether every byte went in.
  bool writeWithoutReading(const std::string& bytes,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes `line` and a line feed.
  void writeLine(const std::string& line) { write(line + "\n"); }
  // Closes the child's standard input.
  void closeInput();

  // The next line of standard output without its line feed; nullopt on time-out or
  // when standard output ended.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout =
                                          std::chrono::seconds(10));
  // Every byte of standard output up to its end (or the time-out).
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything read from standard error so far (drains what is ready).
  std::string stderrText();

  // Waits for the child to end; its exit status, or -1 on time-out, or 128+signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuffer_, errBuffer_;
  size_t outScanned_ = 0;  // bytes of outBuffer_ known to hold no line end
  bool outEnded_ = false;
  bool errEnded_ = false;

  bool pump(int ms);
  std::optional<int> status_;
};

// Runs `program` to its end with `input` on standard input; collects both outputs.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "",
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace testing_support
