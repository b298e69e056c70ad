// SPDX-License-Identifier: MIT
// A pipe at its smallest whose write end is non-blocking, read a little at a time by a
// thread of its own: writers find it full and must wait for room. Test thread; the
// caller owns the write end once taken, the reader thread owns the text until finish().
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class SlowPipe {
 public:
  SlowPipe() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    ::fcntl(writeEnd_, F_SETPIPE_SZ, 4096);
    ::fcntl(writeEnd_, F_SETFL, O_NONBLOCK);
    reader_ = std::thread([this] {
      char piece[1500];
      ssize_t n;
      while ((n = ::read(readEnd_, piece, sizeof piece)) > 0) {
        text_.append(piece, size_t(n));
        std::this_thread::sleep_for(std::chrono::microseconds(40));
      }
    });
  }
  SlowPipe(const SlowPipe&) = delete;
  SlowPipe& operator=(const SlowPipe&) = delete;
  ~SlowPipe() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    finish();
  }

  // The write end, now the caller's to close.
  int takeWriteEnd() {
    int fd = writeEnd_;
    writeEnd_ = -1;
    return fd;
  }

  // The lines that arrived (each without its line feed) and whether the text ended in
  // one; returns once every copy of the write end is closed.
  std::vector<std::string> finish(bool* endsInLineFeed = nullptr) {
    if (reader_.joinable()) reader_.join();
    if (readEnd_ >= 0) ::close(readEnd_), readEnd_ = -1;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text_.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text_.substr(at, end - at));
    if (endsInLineFeed) *endsInLineFeed = !text_.empty() && at == text_.size();
    return lines;
  }

 private:
  int readEnd_ = -1, writeEnd_ = -1;
  std::string text_;
  std::thread reader_;
};

}  // namespace testing_support
