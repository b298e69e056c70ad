// SPDX-License-Identifier: MIT
#include "tests/support/ibus_daemon.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

IbusDaemon::IbusDaemon() {
  char tmpl[] = "/tmp/kestrovan-ibus-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  address_ = "unix:path=" + dir_ + "/bus";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setpgid(0, 0);
    std::string log = dir_ + "/daemon.log";
    freopen("/dev/null", "r", stdin);
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    for (auto& [k, v] : env()) setenv(k.c_str(), v.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string addressArg = "--address=" + address_;
    execlp("ibus-daemon", "ibus-daemon", "--panel=disable", "--emoji-extension=disable",
           "--config=disable", addressArg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid_, pid_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(dir_ + "/bus") && setEngine("xkb:us::eng")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("ibus-daemon did not start");
}

IbusDaemon::~IbusDaemon() { stop(); }

void IbusDaemon::stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The engines the daemon started are in its process group.
    kill(-pid_, SIGKILL);
    pid_ = -1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::map<std::string, std::string> IbusDaemon::env() const {
  return {{"IBUS_ADDRESS", address_},
          {"HOME", dir_},
          {"XDG_CONFIG_HOME", dir_ + "/config"},
          {"XDG_CACHE_HOME", dir_ + "/cache"},
          {"GSETTINGS_BACKEND", "memory"}};
}

std::string IbusDaemon::engine() const {
  std::string cmd = "env -u DISPLAY IBUS_ADDRESS=" + shellQuote(address_) +
                    " ibus engine 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool IbusDaemon::setEngine(const std::string& name) const {
  std::string cmd = "env -u DISPLAY IBUS_ADDRESS=" + shellQuote(address_) + " ibus engine " +
                    shellQuote(name) + " >/dev/null 2>&1";
  // Its status says whether it could also run setxkbmap, which needs an X server: the
  // engine itself is read back.
  (void)std::system(cmd.c_str());
  return engine() == name;
}

bool IbusDaemon::waitForEngine(const std::string& name, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (engine() == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace testing_support
