// SPDX-License-Identifier: MIT
#include "tests/support/gnome_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Ends a child's whole process group: politely first, then for good after `patience`
// (mutter with a cast running takes seconds to leave on SIGTERM).
void endGroup(int pid, std::chrono::milliseconds patience = std::chrono::seconds(3)) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < patience.count() / 10; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // anything the child left behind in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Every process whose environment holds `entry` (such as this session's runtime
// folder): what was started on the session's behalf outside the groups, such as
// services the bus daemons activated.
std::vector<int> processesWith(const std::string& entry) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0 || pid == ::getpid()) continue;
    std::ifstream file(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
    std::string item;
    while (std::getline(file, item, '\0')) {
      if (item == entry) {
        found.push_back(int(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

GnomeSession::GnomeSession(Options options) : options_(std::move(options)) {
  // Services the bus daemons start outlive their starters' helpers; as a subreaper this
  // process inherits and reaps them instead of leaving zombies to an init that may not.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  char pattern[] = "/tmp/kestrovan-gnome.XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  runtime_ = dir_ + "/run";
  for (const char* sub : {"/run", "/config", "/data", "/cache", "/home"})
    fs::create_directories(dir_ + sub);
  ::chmod(runtime_.c_str(), 0700);
  sessionBus_ = "unix:path=" + runtime_ + "/bus";
  systemBus_ = "unix:path=" + dir_ + "/system_bus";
  try {
    // A system bus of its own: the compositor's login-manager code needs one, and the
    // machine's must not be touched.
    {
      std::ofstream config(dir_ + "/system.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>system</type><listen>"
             << systemBus_
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                "<allow own=\"*\"/><allow user=\"*\"/>"
                "</policy></busconfig>\n";
    }
    systemDaemon_ = start({"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/system.conf"},
                          "system-bus.log");
    waitForFile(dir_ + "/system_bus", systemDaemon_, "the system bus");
    sessionDaemon_ = start({"dbus-daemon", "--nofork", "--session", "--address=" + sessionBus_},
                           "session-bus.log");
    waitForFile(runtime_ + "/bus", sessionDaemon_, "the session bus");
    pipewire_ = start({"pipewire"}, "pipewire.log");
    waitForFile(runtime_ + "/pipewire-0", pipewire_, "pipewire");
    wireplumber_ = start({"wireplumber"}, "wireplumber.log");

    // The settings live in this session's own dconf database (XDG_CONFIG_HOME).
    // No banners over the screen and no animations: pictures on screen are final as soon
    // as their window has drawn them.
    std::vector<std::vector<std::string>> settings = {
        {"org.gnome.desktop.notifications", "show-banners", "false"},
        {"org.gnome.desktop.interface", "enable-animations", "false"}};
    settings.insert(settings.end(), options_.settings.begin(), options_.settings.end());
    for (const auto& s : settings) {
      std::string command = "gsettings set";
      for (const auto& part : s) command += " " + quoted(part);
      if (run(command) != 0) throw std::runtime_error("gsettings failed: " + command);
    }
    startCompositor();
  } catch (...) {
    endAll();
    throw;
  }
}

GnomeSession::~GnomeSession() { endAll(); }

void GnomeSession::endAll() {
  stopCompositor();
  // Services the buses activated (dconf, the accessibility bus) and anything else started
  // in the session go while the daemons that started them still live to reap them; then
  // the daemons; then whatever is left.
  auto sweep = [&](const std::vector<int>& spare) {
    for (int round = 0; round < 3; ++round) {
      std::vector<int> left;
      for (int pid : processesWith("XDG_RUNTIME_DIR=" + runtime_))
        if (std::find(spare.begin(), spare.end(), pid) == spare.end()) left.push_back(pid);
      if (left.empty()) return;
      for (int pid : left) ::kill(pid, round == 0 ? SIGTERM : SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Orphans came to this process (a subreaper): reap them.
      for (int pid : left) ::waitpid(pid, nullptr, WNOHANG);
    }
  };
  sweep({wireplumber_, pipewire_, sessionDaemon_, systemDaemon_});
  for (int* pid : {&wireplumber_, &pipewire_, &sessionDaemon_, &systemDaemon_}) {
    endGroup(*pid);
    *pid = -1;
  }
  sweep({});
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

void GnomeSession::stopCompositor() {
  for (int client : clients_) endGroup(client);
  clients_.clear();
  endGroup(compositor_, std::chrono::milliseconds(1000));
  compositor_ = -1;
}

void GnomeSession::startCompositor() {
  stopCompositor();
  std::vector<std::string> argv;
  if (options_.compositor == Compositor::Shell) {
    argv = {"gnome-shell", "--headless", "--wayland"};
    if (options_.unsafeMode) argv.push_back("--unsafe-mode");
  } else {
    argv = {"mutter", "--headless", "--wayland", "--no-x11"};
  }
  for (const auto& m : options_.monitors) {
    argv.push_back("--virtual-monitor");
    argv.push_back(m);
  }
  const std::string logName = "compositor.log";
  // On a loaded machine a start now and then never completes (the shell waits on
  // something that does not come); a second start, with the first one's log kept,
  // almost always does.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (startCompositorOnce(argv, logName)) return;
    std::error_code ignored;
    fs::rename(dir_ + "/" + logName, dir_ + "/" + logName + ".failed", ignored);
    std::fprintf(stderr, "the compositor did not start (attempt %d)\n", attempt + 1);
  }
  throw std::runtime_error("the compositor did not start; see " + dir_ + "/" + logName);
}

bool GnomeSession::startCompositorOnce(const std::vector<std::string>& argv,
                                       const std::string& logName) {
  std::error_code ignored;
  fs::remove(dir_ + "/" + logName, ignored);
  compositor_ = start(argv, logName);

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (::waitpid(compositor_, nullptr, WNOHANG) == compositor_) break;
    bool ready = fs::exists(runtime_ + "/wayland-0") &&
                 run("gdbus call --session -d org.gnome.Mutter.DisplayConfig "
                     "-o /org/gnome/Mutter/DisplayConfig "
                     "-m org.gnome.Mutter.DisplayConfig.GetCurrentState >/dev/null 2>&1") == 0;
    if (ready && options_.compositor == Compositor::Shell) {
      std::ifstream log(dir_ + "/" + logName);
      std::stringstream text;
      text << log.rdbuf();
      ready = text.str().find("GNOME Shell started") != std::string::npos;
    }
    if (ready) {
      // The shell opens the overview at start; tests want the desktop itself.
      if (options_.compositor == Compositor::Shell && options_.unsafeMode)
        shellEval("Main.overview.hide(); true");
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  endGroup(compositor_);
  compositor_ = -1;
  return false;
}

std::map<std::string, std::string> GnomeSession::clientEnv() const {
  return {{"XDG_RUNTIME_DIR", runtime_},
          {"XDG_CONFIG_HOME", dir_ + "/config"},
          {"XDG_DATA_HOME", dir_ + "/data"},
          {"XDG_CACHE_HOME", dir_ + "/cache"},
          {"HOME", dir_ + "/home"},
          {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
          {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"DISPLAY", ""},
          {"SWAYSOCK", ""},
          {"KESTROVAN_BACKEND", ""}};
}

std::map<std::string, std::string> GnomeSession::fullEnv() const {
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
  // The compositor needs neither the test's X server nor its own on the bus yet.
  env.erase("WAYLAND_DISPLAY");
  return env;
}

int GnomeSession::start(const std::vector<std::string>& args, const std::string& logName) {
  std::vector<std::string> envStore;
  for (const auto& [key, value] : fullEnv()) envStore.push_back(key + "=" + value);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string logPath = logName.empty() ? "/dev/null" : dir_ + "/" + logName;
  int pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDONLY);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(devnull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

void GnomeSession::waitForFile(const std::string& path, int pid, const char* what) const {
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    if (fs::exists(path)) return;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(std::string(what) + " did not start; see " + dir_);
}

std::string GnomeSession::envPrefix() const {
  // env takes its -u options before any assignment.
  std::string unset, set;
  for (const auto& [key, value] : clientEnv()) {
    if (value.empty()) unset += " -u " + key;
    else set += " " + key + "=" + quoted(value);
  }
  return "env" + unset + set;
}

int GnomeSession::run(const std::string& command) const {
  const std::string prefix = envPrefix();
  return exitStatus(std::system((prefix + " sh -c " + quoted(command)).c_str()));
}

std::string GnomeSession::output(const std::string& command) const {
  const std::string prefix = envPrefix();
  std::string out;
  FILE* pipe = ::popen((prefix + " sh -c " + quoted(command)).c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

int GnomeSession::spawn(const std::vector<std::string>& args, const std::string& stdoutPath) {
  std::vector<std::string> envStore;
  auto env = fullEnv();
  env["WAYLAND_DISPLAY"] = "wayland-0";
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
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    int out = stdoutPath.empty()
                  ? devnull
                  : ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(devnull, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  clients_.push_back(pid);
  return pid;
}

bool GnomeSession::shellEval(const std::string& script) const {
  std::string answer = output("gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell "
                              "-m org.gnome.Shell.Eval " + quoted(script) + " 2>/dev/null");
  return answer.rfind("(true,", 0) == 0;
}

}  // namespace testing_support
