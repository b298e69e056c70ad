// SPDX-License-Identifier: MIT
#include "tests/support/sway.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Ends a child: politely first, then for good.
void endChild(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string readCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

Sway::Sway(int outputs, std::vector<std::string> config) {
  char pattern[] = "/tmp/kestrovan-sway.XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
      ::chmod(dir_.c_str(), 0700) != 0) {
    fs::remove_all(dir_);
    throw std::runtime_error("cannot prepare the runtime folder for nobody");
  }
  try {
    start(outputs, std::move(config));
  } catch (...) {
    fs::remove_all(dir_);
    throw;
  }
}

Sway::~Sway() {
  stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void Sway::stop() {
  for (int client : clients_) endChild(client);
  clients_.clear();
  endChild(pid_);
  pid_ = -1;
  ipc_.clear();
}

void Sway::start(int outputs, std::vector<std::string> config) {
  stop();
  const std::string configPath = dir_ + "/config";
  {
    std::ofstream file(configPath, std::ios::trunc);
    for (const std::string& line : config) file << line << "\n";
  }
  ::chmod(configPath.c_str(), 0644);

  std::vector<std::string> envStore = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "XDG_RUNTIME_DIR=" + dir_,
      "HOME=" + dir_,
      "WLR_BACKENDS=headless",
      "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",
      "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs),
  };
  std::vector<std::string> argStore = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                       "--clear-groups", "sway", "-c", configPath};
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string logPath = dir_ + "/sway.log";

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(devnull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::setpgid(0, 0);
    ::execvpe("setpriv", argv.data(), envp.data());
    ::_exit(127);
  }

  const passwd* nobody = ::getpwnam("nobody");
  ipc_ = dir_ + "/sway-ipc." + std::to_string(nobody ? nobody->pw_uid : 65534) + "." +
         std::to_string(pid_) + ".sock";
  // Ready once the IPC socket exists and sway answers on it with its outputs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    if (fs::exists(ipc_) && fs::exists(dir_ + "/" + socket_) &&
        swaymsg({"-t", "get_outputs"}) == 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  endChild(pid_);
  pid_ = -1;
  throw std::runtime_error("sway did not start; see " + logPath);
}

std::map<std::string, std::string> Sway::clientEnv() const {
  return {{"XDG_RUNTIME_DIR", dir_},
          {"WAYLAND_DISPLAY", socket_},
          {"SWAYSOCK", ipc_},
          {"DISPLAY", ""}};
}

std::string Sway::envPrefix() const {
  return "env -u DISPLAY XDG_RUNTIME_DIR=" + quoted(dir_) + " WAYLAND_DISPLAY=" +
         quoted(socket_) + " SWAYSOCK=" + quoted(ipc_) + " ";
}

int Sway::swaymsg(const std::vector<std::string>& args) const {
  std::string command = "swaymsg -s " + quoted(ipc_);
  for (const std::string& arg : args) command += " " + quoted(arg);
  return exitStatus(std::system((command + " >/dev/null 2>&1").c_str()));
}

std::string Sway::swaymsgOutput(const std::vector<std::string>& args) const {
  std::string command = "swaymsg -s " + quoted(ipc_);
  for (const std::string& arg : args) command += " " + quoted(arg);
  return readCommand(command + " 2>/dev/null");
}

int Sway::run(const std::string& command) const {
  return exitStatus(std::system((envPrefix() + "sh -c " + quoted(command)).c_str()));
}

int Sway::spawn(const std::vector<std::string>& args) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : clientEnv()) {
    if (value.empty()) env.erase(key);
    else env[key] = value;
  }
  std::vector<std::string> envStore;
  for (const auto& [key, value] : env) envStore.push_back(key + "=" + value);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  clients_.push_back(pid);
  return pid;
}

}  // namespace testing_support
