// Test fixture of the integration tables: one private desktop with the helper serving in
// it, logging clients shown on its displays, and what they logged in one vocabulary.
// Test thread only; a session owns its desktop, helper and clients and ends them all.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"

// How a desktop joins the tables (tests/computer/backends/input_itest.cc and the others
// instantiated over desktopSessions()):
//  1. A subclass of DesktopSession in tests/support/<desktop>_session.{h,cc}: its
//     constructor starts the private desktop (for GNOME a private system and session
//     bus and gnome-shell --headless; for KDE a kwin_wayland copy without its file
//     capability), then calls startHelper() with the environment that points a client at
//     it. showLogger() starts a logging client fullscreen on one display and translates
//     its lines into Logged records; showPicture() puts a known picture on a display
//     (a background client, or a fullscreen window without decorations).
//     A desktop that is not installed here throws SessionUnavailable from its
//     constructor, and the tables skip it.
//  2. One row in DESKTOP_SESSIONS (desktop_session.cc): {"Gnome", start function}.
// Cases that only one desktop has stay plain tests in <desktop>_*itest.cc files.

namespace testing_support {

// Thrown by a session's constructor when its desktop cannot run on this machine.
class SessionUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One event a logging client received. Buttons are numbered 1 left, 2 middle, 3 right;
// positions are pixels of the display the client is shown on (not logical units);
// wheel steps are positive downwards and to the right.
struct Logged {
  enum class Kind { Press, Release, Motion, Wheel, Key };
  Kind kind = Kind::Motion;
  int button = 0;              // Press, Release
  double x = 0, y = 0;         // Press, Release, Motion
  std::set<int> held;          // Motion: the buttons held during it
  char axis = 0;               // Wheel: 'x' or 'y'
  int steps = 0;               // Wheel
  uint32_t keysym = 0;         // Key: a key press, with its keysym as the client read it
  std::set<std::string> modifiers;  // Key: "Shift", "Control", "Mod1", "Mod4", ...
  std::string text;            // Key: the UTF-8 text the client took from it
};

// A logging client on one display. Records arrive in the order the client got them.
class LoggingClient {
 public:
  virtual ~LoggingClient() = default;
  // The next record; nullopt when none came within `timeout` or the client ended.
  virtual std::optional<Logged> next(std::chrono::milliseconds timeout) = 0;
  // Keys (besides the one pressed last) or modifiers the client still sees held, for a
  // failure message; empty when none, or when the desktop does not tell its clients.
  virtual std::string stillHeld() const = 0;
  virtual int pid() const = 0;

  // Records up to and including the first for which `last` holds; a test failure when
  // the client falls silent first.
  std::vector<Logged> until(const std::function<bool(const Logged&)>& last,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
};

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Sends a request (with a fresh id) and returns its answer; null when none came.
  nlohmann::json request(nlohmann::json r);
  // Sends a request without waiting for its answer, and reads the next answer.
  void send(nlohmann::json r);
  nlohmann::json answer(std::chrono::seconds timeout = std::chrono::seconds(60));
  // Sends a request and expects it to succeed.
  void expectOk(const nlohmann::json& r);

  // The displays the helper listed when it started, left to right, and their ids.
  const nlohmann::json& displays() const { return displays_; }
  std::vector<std::string> displayIds() const;
  // The scale of a listed display (1 when unknown).
  double scaleOf(const std::string& id) const;

  // A logging client fullscreen on the display, with the keyboard focus, ready to log.
  virtual std::unique_ptr<LoggingClient> showLogger(const std::string& display) = 0;
  // Shows `picture`, of the display's pixel size, on the whole display, pixel for pixel
  // (it may take a moment to show: capture until it does). For capture cases: a desktop
  // may hide the pointer image for it.
  virtual void showPicture(const std::string& display, const DecodedPNG& picture) = 0;

  HelperProcess& helper() { return *helper_; }
  // The environment entries the helper was started with (for starting another program
  // on the same desktop).
  const std::map<std::string, std::string>& helperEnv() const { return env_; }

 protected:
  DesktopSession() = default;
  // Starts the helper with `env` added to the environment and reads the displays.
  void startHelper(const std::map<std::string, std::string>& env);

 private:
  std::unique_ptr<HelperProcess> helper_;
  std::map<std::string, std::string> env_;
  nlohmann::json displays_ = nlohmann::json::array();
  int id_ = 0;
};

// Key presses up to the F12 that a sentinel chord, sent through `session`, presses after
// everything else; expects nothing held any more at that point.
std::vector<Logged> keysUntilSentinel(DesktopSession& session, LoggingClient& client);
// The text key presses carried (Return arrives as CR and is counted as LF).
std::string typedText(const std::vector<Logged>& records);

// A desktop the tables run against: its test name and how to start one.
struct SessionKind {
  std::string name;
  std::function<std::unique_ptr<DesktopSession>()> start;
};

// Prints a desktop by its name in test listings.
void PrintTo(const SessionKind& kind, std::ostream* out);

// Every desktop the tables run against.
const std::vector<SessionKind>& desktopSessions();

// The fixture of a table: a fresh session of the desktop the test is instantiated with,
// or a skip when that desktop cannot run here. Instantiate with
//   INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::ValuesIn(desktopSessions()), sessionName);
class SessionTest : public ::testing::TestWithParam<SessionKind> {
 protected:
  void SetUp() override;
  DesktopSession& session() { return *session_; }

 private:
  std::unique_ptr<DesktopSession> session_;
};

// The test name of an instantiation: the desktop's name.
std::string sessionName(const ::testing::TestParamInfo<SessionKind>& info);

// The path of a built program, such as "kestrovan-computer".
std::string bin(const char* name);

}  // namespace testing_support
