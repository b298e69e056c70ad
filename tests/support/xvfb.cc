#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

Xvfb::Xvfb(int width, int height, std::vector<std::string> extraArgs, int depth) {
  int fds[2];
  if (::pipe(fds)) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x" +
                                       std::to_string(depth),
                                   "-nolisten", "tcp"};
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
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (::poll(&pfd, 1, 15000) > 0) {
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

namespace {

std::string lockPath(const std::string& display) { return "/tmp/.X" + display.substr(1) + "-lock"; }

// What a server's lock file holds: the pid of the process that owns the number.
std::string lockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(pid));
  return text;
}

}  // namespace

Xvfb::~Xvfb() {
  stop();
  // The number is free again only now; the lock is removed only while it is still ours.
  if (holding_) {
    std::string path = lockPath(display_);
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char text[16] = {};
      size_t n = std::fread(text, 1, sizeof text - 1, file);
      std::fclose(file);
      if (std::string(text, n) == lockText(::getpid())) ::unlink(path.c_str());
    }
  }
}

// A server that ended leaves its display number to whoever starts next, which with
// tests running side by side is another test's server, answering where this one's
// clients expect nobody. Until the object is destroyed the number stays taken: the
// lock file names this (living) process, so other servers pass it by.
void Xvfb::holdNumber() {
  std::string text = lockText(::getpid());
  int fd = ::open(lockPath(display_).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
  if (fd < 0) return;  // another server took it in the meantime, or a lock was left behind
  if (::write(fd, text.data(), text.size()) == ssize_t(text.size())) holding_ = true;
  ::close(fd);
}

void Xvfb::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ::unlink(lockPath(display_).c_str());  // the server had no chance to remove its own
    holdNumber();
  }
}

void Xvfb::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) ::usleep(10000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      ::unlink(lockPath(display_).c_str());
    }
    pid_ = -1;
    holdNumber();
  }
  pid_ = -1;
}

int Xvfb::run(const std::string& command) const {
  std::string full = "DISPLAY=" + display_ + " " + command;
  int status = std::system(full.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
