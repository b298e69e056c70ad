// The X11 desktop of the integration tests: a private Xvfb with the helper serving in it
// and logging clients (tests/support/input_logger.cc) over the whole screen.
// Test thread only; the session owns the server and the helper, each logger its client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/xvfb.h"

namespace testing_support {

// The input logger's lines, word by word, and the same lines as Logged records.
class X11Logger : public LoggingClient {
 public:
  using Line = std::vector<std::string>;

  // Starts input_logger with `args` on `display` and waits for its "ready".
  X11Logger(const std::string& display, const std::vector<std::string>& args,
            double originX = 0, double originY = 0);

  std::optional<Logged> next(std::chrono::milliseconds timeout) override;
  std::string stillHeld() const override { return ""; }
  int pid() const override { return process_.pid(); }

  // Raw lines up to and including the first one for which `last` holds.
  std::vector<Line> lines(const std::function<bool(const Line&)>& last);
  // Key lines up to the F12 that a sentinel chord, sent through `session`, presses
  // after everything else; expects no modifier held at that point.
  std::vector<Line> keysUntilSentinel(DesktopSession& session);
  // The text a sequence of key lines spells (Return logged as CR becomes LF).
  static std::string text(const std::vector<Line>& lines);

 private:
  HelperProcess process_;
  double originX_, originY_;
};

class X11Session : public DesktopSession {
 public:
  // A 1024x768 Xvfb with extra arguments (such as "-extension", "XTEST"), and the helper.
  explicit X11Session(std::vector<std::string> xvfbArgs = {});

  std::unique_ptr<LoggingClient> showLogger(const std::string& display) override;
  // The picture becomes the root window's background (one picture at a time).
  void showPicture(const std::string& display, const DecodedPNG& picture) override;
  // A logger with input_logger's own options (--grab, --no-ping, --lazy-keymap MS).
  std::unique_ptr<X11Logger> startLogger(const std::vector<std::string>& args = {});

  Xvfb& xvfb() { return xvfb_; }

 private:
  Xvfb xvfb_;

  std::pair<int, int> originOf(const std::string& display) const;
};

}  // namespace testing_support
