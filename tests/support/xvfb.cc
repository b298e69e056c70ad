// SPDX-License-Identifier: MIT
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace testing_support {

namespace {

// Display numbers are picked at random from a range well above the ones desktops and
// other programs take. A server that starts with -displayfd alone takes the lowest free
// number, so a number a test's server gave up would soon be another test's; a random
// one is not.
constexpr int FIRST_NUMBER = 1000;
constexpr int NUMBERS = 29000;
constexpr int ATTEMPTS = 40;

std::string randomNumber() {
  static std::mt19937 generator{std::random_device{}() ^ unsigned(::getpid())};
  return std::to_string(FIRST_NUMBER + int(generator() % NUMBERS));
}

}  // namespace

Xvfb::Xvfb(int width, int height, std::vector<std::string> extraArgs, int depth) {
  // A test may name the number itself, to start a server in an earlier one's place.
  auto named = std::find_if(extraArgs.begin(), extraArgs.end(),
                            [](const std::string& a) { return a.size() > 1 && a[0] == ':'; });
  std::string fixed;
  if (named != extraArgs.end()) {
    fixed = named->substr(1);
    extraArgs.erase(named);
  }
  const std::string size =
      std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  for (int attempt = 0; attempt < ATTEMPTS && display_.empty(); ++attempt) {
    // A number in use makes the server end at once; another is tried.
    start(fixed.empty() ? randomNumber() : fixed, size, extraArgs);
    if (!fixed.empty()) break;
  }
  if (display_.empty()) throw std::runtime_error("Xvfb did not start");
}

void Xvfb::start(const std::string& number, const std::string& size,
                 const std::vector<std::string>& extraArgs) {
  int fds[2];
  if (::pipe(fds)) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {"Xvfb", ":" + number, "-displayfd", std::to_string(fds[1]),
                                   "-screen", "0", size, "-nolisten", "tcp"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::setpgid(0, 0);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string written;
  pollfd pfd{fds[0], POLLIN, 0};
  while (::poll(&pfd, 1, 15000) > 0) {
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    written.push_back(c);
  }
  ::close(fds[0]);
  if (written != number) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  stop();
  if (held_ >= 0) {
    // A killed server leaves its socket file behind; nobody else can have the number yet.
    ::unlink(("/tmp/.X11-unix/X" + display_.substr(1)).c_str());
    ::close(held_);
  }
}

void Xvfb::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holdNumber();
  }
}

void Xvfb::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) ::usleep(1000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    holdNumber();
  }
}

// Until the object is destroyed the number stays taken, so that no server starts under
// it while this test's clients still use the name: this process binds the name a server
// listens on first (the abstract socket), which servers that start later find in use.
// It never listens, so a client that connects is refused at once, as with no server.
void Xvfb::holdNumber() {
  if (held_ >= 0) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
    held_ = fd;
  else
    ::close(fd);
}

int Xvfb::run(const std::string& command) const {
  std::string full = "DISPLAY=" + display_ + " " + command;
  int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
