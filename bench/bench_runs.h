// SPDX-License-Identifier: MIT
// What the benchmarks share: timing other programs and the helper's answers, medians,
// file and answer sizes. One thread per caller; nothing is kept between calls.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start);

// The median of the values that are numbers (a failed run is kept as NaN, so that the
// runs of one round keep the same place in every list); 0 when there is none.
double median(std::vector<double> values);

// Runs a program to its end with the environment changed as `env` says (an empty value
// removes the variable) and its standard output thrown away. Its wall time in ms, or -1
// when it could not start or failed; its CPU time (user + system) in *cpuMs when asked.
double timedRun(const std::map<std::string, std::string>& env, std::vector<std::string> args,
                double* cpuMs = nullptr);

// Starts a program that keeps running (a window to capture) in the background, with
// the environment changed as for timedRun; its pid, or -1.
int startProgram(const std::map<std::string, std::string>& env, std::vector<std::string> args);
// Ends a program startProgram started, and waits for it.
void endProgram(int pid);

// The size of a file, or -1.
long fileSize(const std::string& path);

// Bytes of the data a Base64 text stands for.
long decodedSize(const std::string& text);

// CPU time (user + system) of a running process so far, in ms, from /proc.
double processCpuMs(int pid);

// One request to the helper, timed from writing it to reading its whole answer line;
// ok when the answer is an object with "ok": true (else the reason goes to standard error).
struct TimedAnswer {
  bool ok = false;
  double ms = 0;
  double cpuMs = 0;  // the helper's CPU time for it
  long size = 0;     // of the "data" PNG
  long previewSize = 0;
};
TimedAnswer timedRequest(testing_support::HelperProcess& helper, const std::string& request);

}  // namespace bench
