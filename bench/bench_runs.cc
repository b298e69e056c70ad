// SPDX-License-Identifier: MIT
#include "bench/bench_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

extern char** environ;

namespace bench {

namespace {

// The process's environment with `env`'s changes, as "KEY=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) {
    if (value.empty())
      all.erase(key);
    else
      all[key] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  return entries;
}

int spawn(const std::map<std::string, std::string>& env, std::vector<std::string>& args) {
  std::vector<std::string> entries = environmentWith(env);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? int(pid) : -1;
}

}  // namespace

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timedRun(const std::map<std::string, std::string>& env, std::vector<std::string> args,
                double* cpuMs) {
  auto start = Clock::now();
  int pid = spawn(env, args);
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double ms = millisSince(start);
  if (cpuMs)
    *cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

int startProgram(const std::map<std::string, std::string>& env, std::vector<std::string> args) {
  return spawn(env, args);
}

void endProgram(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

long fileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? long(info.st_size) : -1;
}

long decodedSize(const std::string& text) {
  long padding =
      text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  return long(text.size() / 4 * 3) - padding;
}

double processCpuMs(int pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return 0;
  char text[1024] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = 0;
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const char* rest = std::strrchr(text, ')');
  if (!rest) return 0;
  unsigned long utime = 0, stime = 0;
  std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

TimedAnswer timedRequest(testing_support::HelperProcess& helper, const std::string& request) {
  TimedAnswer answer;
  double cpuBefore = processCpuMs(helper.pid());
  auto start = Clock::now();
  helper.writeLine(request);
  auto line = helper.readLine(std::chrono::seconds(60));
  answer.ms = millisSince(start);
  if (!line) {
    std::fprintf(stderr, "no answer to %s\n", request.c_str());
    return answer;
  }
  answer.cpuMs = processCpuMs(helper.pid()) - cpuBefore;
  nlohmann::json parsed = nlohmann::json::parse(*line, nullptr, false);
  if (!parsed.is_object() || parsed.value("ok", false) != true) {
    std::fprintf(stderr, "request failed: %s\n", line->substr(0, 200).c_str());
    return answer;
  }
  if (parsed.contains("data") && parsed["data"].is_string())
    answer.size = decodedSize(parsed["data"].get<std::string>());
  if (parsed.contains("preview") && parsed["preview"].is_string())
    answer.previewSize = decodedSize(parsed["preview"].get<std::string>());
  answer.ok = true;
  return answer;
}

}  // namespace bench
