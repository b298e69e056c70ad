// SPDX-License-Identifier: MIT
#include "tests/support/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

using Clock = std::chrono::steady_clock;

std::string binDir() { return KESTROVAN_BIN_DIR; }

namespace {

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what is ready on fd into buffer; false at end of file.
bool drain(int fd, std::string& buffer) {
  char chunk[65536];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: nothing more for now
  }
}

}  // namespace

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // A test that names its private X server must not reach the user's own compositor.
  if (env.count("DISPLAY") && !env.count("WAYLAND_DISPLAY")) envMap.erase("WAYLAND_DISPLAY");
  for (const auto& [key, value] : env) {
    if (value.empty()) envMap.erase(key);
    else envMap[key] = value;
  }
  std::vector<std::string> envStore;
  for (const auto& [key, value] : envMap) envStore.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(in_, F_SETFL, O_NONBLOCK);
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

HelperProcess::~HelperProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

void HelperProcess::write(const std::string& bytes) {
  // Drains the child's output while writing, so that a child answering a large
  // request never blocks on a full pipe while we block on its input.
  size_t done = 0;
  while (done < bytes.size() && in_ >= 0) {
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int ready = ::poll(fds, outEnded_ ? 1 : (errEnded_ ? 2 : 3), 10000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (!outEnded_ && fds[1].revents && !drain(out_, outBuffer_)) outEnded_ = true;
    if (!outEnded_ && !errEnded_ && fds[2].revents && !drain(err_, errBuffer_))
      errEnded_ = true;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the child is gone
    if (!(fds[0].revents & POLLOUT)) continue;
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

bool HelperProcess::writeWithoutReading(const std::string& bytes,
                                        std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  size_t done = 0;
  while (done < bytes.size() && in_ >= 0) {
    pollfd fd = {in_, POLLOUT, 0};
    int ready = ::poll(&fd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fd.revents & (POLLERR | POLLHUP))) return false;
    ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return done == bytes.size();
}

void HelperProcess::closeInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Waits up to `ms` for output and drains whatever came; false when nothing can come.
bool HelperProcess::pump(int ms) {
  if (outEnded_) return false;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int ready = ::poll(fds, errEnded_ ? 1 : 2, ms);
  if (ready < 0 && errno != EINTR) return false;
  if (ready <= 0) return true;
  if (!errEnded_ && fds[1].revents && !drain(err_, errBuffer_)) errEnded_ = true;
  if (fds[0].revents && !drain(out_, outBuffer_)) outEnded_ = true;
  return true;
}

std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Only what came since the last look is searched: a capture's line is megabytes long
    // and comes in many reads.
    auto nl = outBuffer_.find('\n', outScanned_);
    if (nl != std::string::npos) {
      // The line is copied out and the buffer keeps its room, so that the next
      // megabytes-long line is read into memory already in use instead of fresh pages.
      outScanned_ = 0;
      std::string line(outBuffer_, 0, nl);
      outBuffer_.erase(0, nl + 1);
      return line;
    }
    outScanned_ = outBuffer_.size();
    int left = remainingMs(deadline);
    if (outEnded_ || (left == 0 && Clock::now() >= deadline)) return std::nullopt;
    if (!pump(left)) return std::nullopt;
    if (outBuffer_.find('\n', outScanned_) == std::string::npos && Clock::now() >= deadline)
      return std::nullopt;
  }
}

std::string HelperProcess::readAll(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!outEnded_ && Clock::now() < deadline) pump(remainingMs(deadline));
  std::string all;
  all.swap(outBuffer_);
  outScanned_ = 0;
  return all;
}

std::string HelperProcess::stderrText() {
  if (!errEnded_ && !drain(err_, errBuffer_)) errEnded_ = true;
  return errBuffer_;
}

int HelperProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *status_;
    }
    if (remainingMs(deadline) == 0) return -1;
    ::usleep(2000);
  }
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input, const std::map<std::string, std::string>& env,
                     std::chrono::milliseconds timeout) {
  HelperProcess child(program, args, env);
  child.write(input);
  child.closeInput();
  RunResult result;
  result.out = child.readAll(timeout);
  result.status = child.wait(timeout);
  result.err = child.stderrText();
  return result;
}

}  // namespace testing_support
