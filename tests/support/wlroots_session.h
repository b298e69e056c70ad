// The wlroots desktop of the integration tests: a private headless sway with two outputs
// of different scales, the helper serving in it, and logging clients
// (tests/support/wayland_logger.cc) fullscreen on an output. Test thread only; the
// session owns the compositor and the helper, each logger its client.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/desktop_session.h"
#include "tests/support/sway.h"

namespace testing_support {

// The Wayland logger's JSON lines, and the same lines as Logged records.
class WlrootsLogger : public LoggingClient {
 public:
  // Starts wayland_logger with `appId` on `sway`; `scale` is that of its output, for
  // turning surface-local positions into pixels.
  WlrootsLogger(const Sway& sway, const std::string& appId, double scale);

  std::optional<Logged> next(std::chrono::milliseconds timeout) override;
  std::string stillHeld() const override;
  int pid() const override { return process_.pid(); }

  // Raw lines up to and including the first for which `last` holds.
  std::vector<nlohmann::json> lines(const std::function<bool(const nlohmann::json&)>& last,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the window has its final size and both devices of the seat.
  void waitShown();

 private:
  HelperProcess process_;
  double scale_;
  std::set<int> buttons_, keys_;  // held, as the client saw them
  int depressed_ = 0;             // the modifier mask the compositor sent last
  int lastKey_ = -1;              // the key pressed last
  double lastX_ = 0, lastY_ = 0;  // where the pointer was last, in pixels
};

// Puts `picture` on the output (such as "HEADLESS-1") as its stretched background.
void showPicture(Sway& sway, const std::string& output, const DecodedPNG& picture);

class WlrootsSession : public DesktopSession {
 public:
  // HEADLESS-1: 1280x720 pixels at scale 1 at the origin. HEADLESS-2: 1280x720 pixels
  // at scale 2 (640x360 logical) to its right.
  WlrootsSession();

  // The config lines of the two outputs and their workspaces.
  static std::vector<std::string> config();

  std::unique_ptr<LoggingClient> showLogger(const std::string& display) override;
  // The picture becomes the output's background (swaybg); the pointer image hides once
  // the pointer rests, for the rest of the session.
  void showPicture(const std::string& display, const DecodedPNG& picture) override;
  // A logger fullscreen on the output of workspace 1 or 2 (HEADLESS-1 or HEADLESS-2).
  std::unique_ptr<WlrootsLogger> loggerOn(int workspace);

  Sway& sway() { return sway_; }
  // The display ids of HEADLESS-1 and HEADLESS-2; empty when the helper listed none.
  std::string first() const;
  std::string second() const;

 private:
  Sway sway_;
};

}  // namespace testing_support
