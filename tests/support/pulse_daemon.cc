// SPDX-License-Identifier: MIT
// The private PulseAudio daemon fixture.
#include "tests/support/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

constexpr int kRate = 16000;
// The writer's tick: 20 ms of audio.
constexpr size_t kTickFrames = kRate / 50;

bool canConnect(const std::string& socketPath) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// The inherited environment without the PulseAudio variables, plus `extra`.
std::vector<std::string> daemonEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (extra.count(name) || name.rfind("PULSE_", 0) == 0) continue;
    entries.push_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

PulseDaemon::PulseDaemon() {
  char folderTemplate[] = "/tmp/kestrovan-pulse-XXXXXX";
  if (!mkdtemp(folderTemplate)) throw std::runtime_error("cannot make the daemon's folder");
  folder_ = folderTemplate;
  const std::string fifo = folder_ + "/mic";
  const std::string socketPath = folder_ + "/native";
  // The pipe source is loaded first, so that once the socket answers the source exists.
  std::vector<std::string> args = {
      "pulseaudio",
      "--daemonize=no",
      "--system=no",
      "--exit-idle-time=-1",
      "--disallow-exit",
      "--use-pid-file=no",
      "-n",
      "--load=module-pipe-source source_name=testmic file=" + fifo +
          " format=s16le rate=16000 channels=1",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath,
      "--log-target=file:" + folder_ + "/daemon.log",
  };
  auto env = daemonEnvironment({{"XDG_RUNTIME_DIR", folder_}, {"HOME", folder_}});
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork the daemon");
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvpe("pulseaudio", argv.data(), envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!canConnect(socketPath)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("pulseaudio ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("pulseaudio did not start");
    }
    usleep(20000);
  }
  // The source holds the pipe open for reading, so this open does not block. The source
  // reads only while a client records; meanwhile the writer's audio is lost, as a
  // microphone's would be. The smallest pipe keeps little stale audio for the next client.
  pipe_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (pipe_ < 0) throw std::runtime_error("cannot open the source's pipe");
  fcntl(pipe_, F_SETPIPE_SZ, 4096);
  stale_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer_ = std::thread([this] { write(); });
}

PulseDaemon::~PulseDaemon() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (writer_.joinable()) writer_.join();
  if (pipe_ >= 0) close(pipe_);
  if (stale_ >= 0) close(stale_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(20000);
    if (::kill(pid_, 0) == 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::map<std::string, std::string> PulseDaemon::clientEnv() const {
  return {{"PULSE_SERVER", server()}, {"XDG_RUNTIME_DIR", folder_}, {"HOME", folder_}};
}

void PulseDaemon::useInThisProcess() const { setenv("PULSE_SERVER", server().c_str(), 1); }

void PulseDaemon::feed(const std::vector<int16_t>& samples) {
  std::lock_guard lock(mutex_);
  queue_.insert(queue_.end(), samples.begin(), samples.end());
}

void PulseDaemon::waitFed() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return queue_.empty() || stopping_; });
}

size_t PulseDaemon::queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Writes one tick of audio every 20 ms on an absolute schedule: queued speech first,
// silence when nothing is queued, so the source never starves.
void PulseDaemon::write() {
  std::vector<int16_t> tick(kTickFrames);
  auto next = std::chrono::steady_clock::now();
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      size_t take = std::min(queue_.size(), kTickFrames);
      std::copy(queue_.begin(), queue_.begin() + take, tick.begin());
      std::fill(tick.begin() + take, tick.end(), 0);
      queue_.erase(queue_.begin(), queue_.begin() + take);
      if (queue_.empty()) drained_.notify_all();
    }
    const char* bytes = reinterpret_cast<const char*>(tick.data());
    size_t left = tick.size() * sizeof(int16_t);
    while (left > 0) {
      ssize_t written = ::write(pipe_, bytes, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        // Nobody is reading: like a microphone's, the older audio is gone, and the
        // pipe keeps only the newest for the next client.
        char discard[4096];
        if (::read(stale_, discard, sizeof discard) <= 0) break;
        continue;
      }
      bytes += written;
      left -= static_cast<size_t>(written);
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
}

void PulseDaemon::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::optional<std::string> PulseDaemon::pactl(const std::string& arguments) const {
  const std::string command = "PULSE_SERVER=" + server() + " pactl " + arguments + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, out)) text.append(chunk, n);
  return pclose(out) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

std::map<std::string, std::string> noPulseServerEnv() {
  return {{"PULSE_SERVER", "unix:/nonexistent/kestrovan-no-pulse"},
          {"XDG_RUNTIME_DIR", "/nonexistent/kestrovan-no-runtime"}};
}

}  // namespace testing_support
