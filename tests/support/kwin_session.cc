// SPDX-License-Identifier: MIT
#include "tests/support/kwin_session.h"

#include <dirent.h>
#include <fcntl.h>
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
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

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

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every process whose environment holds `entry` (such as this session's runtime folder):
// what KWin, the buses and the clients started, wherever they were reparented to.
std::vector<int> processesWithEnvEntry(const std::string& entry) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    std::string env = readFile("/proc/" + std::to_string(pid) + "/environ");
    size_t at = 0;
    while (at < env.size()) {
      size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  ::closedir(proc);
  return found;
}

const char* SYSTEM_BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";

}  // namespace

std::string desktopEntryFor(const std::string& programPath) {
  std::istringstream source(readFile(std::string(KESTROVAN_SOURCE_DIR) +
                                     "/data/kestrovan-computer.desktop"));
  std::string entry, line;
  while (std::getline(source, line))
    entry += (line.rfind("Exec=", 0) == 0 ? "Exec=" + programPath : line) + "\n";
  return entry;
}

KwinSession::KwinSession(KwinOptions options) : options_(std::move(options)) {
  char pattern[] = "/tmp/kestrovan-kwin.XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  socket_ = "kwin-" + fs::path(root_).filename().string().substr(std::string("kestrovan-kwin.").size());
  try {
    for (const char* dir : {"run", "config", "data/applications", "cache", "home", "bin"})
      fs::create_directories(root_ + "/" + dir);
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    // A plain copy drops the file capability that this sandbox cannot grant.
    fs::copy_file("/usr/bin/kwin_wayland", root_ + "/bin/kwin_wayland");
    fs::permissions(root_ + "/bin/kwin_wayland", fs::perms::owner_all, fs::perm_options::add);
    for (const std::string& program : options_.declared) declare(program);

    sessionBus_ = root_ + "/run/bus";
    systemBus_ = root_ + "/system_bus";
    std::string config = SYSTEM_BUS_CONFIG;
    config.replace(config.find("@SOCKET@"), 8, systemBus_);
    std::ofstream(root_ + "/system.conf") << config;
    systemBusPid_ = launch({"dbus-daemon", "--config-file=" + root_ + "/system.conf", "--nofork",
                            "--nopidfile"},
                           {}, root_ + "/system-bus.log");
    sessionBusPid_ = launch({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + sessionBus_},
                            {}, root_ + "/session-bus.log");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(sessionBus_) && fs::exists(systemBus_))) {
      if (Clock::now() > deadline) throw std::runtime_error("the private buses did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::string> argv = {root_ + "/bin/kwin_wayland", "--virtual",
                                     "--socket", socket_,
                                     "--width", std::to_string(options_.width),
                                     "--height", std::to_string(options_.height),
                                     "--no-lockscreen"};
    if (options_.outputs > 1) {
      argv.push_back("--output-count");
      argv.push_back(std::to_string(options_.outputs));
    }
    if (options_.xwayland) argv.push_back("--xwayland");
    kwinPid_ = launch(argv, {}, root_ + "/kwin.log");
    waitUntilReady();
  } catch (...) {
    endAll();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

KwinSession::~KwinSession() {
  endAll();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void KwinSession::endAll() {
  for (int client : clients_) endChild(client);
  clients_.clear();
  endChild(kwinPid_);
  kwinPid_ = -1;
  endChild(sessionBusPid_);
  sessionBusPid_ = -1;
  endChild(systemBusPid_);
  systemBusPid_ = -1;
  // Whatever was started on our behalf (Xwayland, bus-activated services, a clipboard
  // keeper) carries the private runtime folder in its environment.
  const std::string marker = "XDG_RUNTIME_DIR=" + root_ + "/run";
  for (int round = 0; round < 50; ++round) {
    std::vector<int> left = processesWithEnvEntry(marker);
    if (left.empty()) break;
    for (int pid : left) ::kill(pid, round < 20 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, std::string> KwinSession::clientEnv() const {
  std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", root_ + "/run"},
      {"XDG_CONFIG_HOME", root_ + "/config"},
      {"XDG_DATA_HOME", root_ + "/data"},
      {"XDG_CACHE_HOME", root_ + "/cache"},
      {"HOME", root_ + "/home"},
      {"WAYLAND_DISPLAY", socket_},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sessionBus_},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + systemBus_},
      {"DISPLAY", ""},
      {"XAUTHORITY", ""},
      {"SWAYSOCK", ""},
      {"KESTROVAN_BACKEND", ""},
      {"QT_QPA_PLATFORM", "wayland"},
      {"GDK_BACKEND", "wayland"},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_IM_MODULE", ""},
      {"QT_IM_MODULE", ""},
      {"XMODIFIERS", ""},
  };
  return env;
}

void KwinSession::declare(const std::string& programPath) {
  const std::string path =
      root_ + "/data/applications/" + fs::path(programPath).filename().string() + ".desktop";
  std::ofstream(path) << desktopEntryFor(programPath);
}

int KwinSession::launch(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& extraEnv,
                        const std::string& outputPath) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  auto apply = [&](const std::map<std::string, std::string>& changes) {
    for (const auto& [key, value] : changes) {
      if (value.empty()) env.erase(key);
      else env[key] = value;
    }
  };
  apply(clientEnv());
  apply(extraEnv);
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
    int out = outputPath.empty()
                  ? devnull
                  : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(outputPath.empty() ? devnull : out, 2);
    ::setpgid(0, 0);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

void KwinSession::waitUntilReady() {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  const std::string socketPath = root_ + "/run/" + socket_;
  while (Clock::now() < deadline) {
    if (::waitpid(kwinPid_, nullptr, WNOHANG) == kwinPid_) {
      kwinPid_ = -1;
      break;
    }
    if (fs::exists(socketPath) &&
        runOutput("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus "
                  "-m org.freedesktop.DBus.NameHasOwner org.kde.KWin 2>/dev/null")
                .find("true") != std::string::npos)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("kwin_wayland did not start; see " + root_ + "/kwin.log");
}

std::string KwinSession::envPrefix() const {
  // env takes its removals before the first assignment.
  std::string removals = "env", settings;
  for (const auto& [key, value] : clientEnv()) {
    if (value.empty()) removals += " -u " + key;
    else settings += " " + key + "=" + quoted(value);
  }
  return removals + settings + " ";
}

int KwinSession::run(const std::string& command) const {
  return exitStatus(std::system((envPrefix() + "sh -c " + quoted(command)).c_str()));
}

std::string KwinSession::runOutput(const std::string& command) const {
  return readCommand(envPrefix() + "sh -c " + quoted(command));
}

int KwinSession::spawn(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& extraEnv,
                       const std::string& outputPath) {
  int pid = launch(argv, extraEnv, outputPath);
  clients_.push_back(pid);
  return pid;
}

}  // namespace testing_support
