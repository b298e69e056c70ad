// SPDX-License-Identifier: MIT
// The pointer and key events of one RemoteDesktop session, sent in order without waiting
// for each answer, with every press remembered so that nothing stays held. Main thread
// only; the object borrows the connection and owns nothing else.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <vector>
#include <string>

namespace computer::gnome {

// Linux input event codes the backend sends.
inline constexpr uint32_t EVDEV_BUTTON_LEFT = 272;
inline constexpr uint32_t EVDEV_BUTTON_RIGHT = 273;
inline constexpr uint32_t EVDEV_BUTTON_MIDDLE = 274;

class RemoteInput {
 public:
  // `session` is the object path of a RemoteDesktop session started on `connection`
  // (calls from any other connection are refused by mutter).
  RemoteInput(GDBusConnection* connection, std::string session);
  ~RemoteInput();  // releases whatever is held
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  // The seat has no keyboard until the first key event, which is lost: a Shift press
  // and release, then a wait until mutter has handled them and a short settle. Once per
  // session; false when the session does not answer.
  bool primeKeyboard();

  void keycode(uint32_t evdev, bool down);
  // A keysym of the current layout; mutter presses Shift itself where needed.
  void keysym(uint32_t keysym, bool down);
  void motion(const std::string& stream, double x, double y);
  void button(uint32_t evdev, bool down);
  // axis 0 vertical, 1 horizontal; steps > 0 scroll down or right.
  void axisDiscrete(uint32_t axis, int32_t steps);

  // Waits until mutter has handled every event sent so far; false when the session is
  // gone or answered an error.
  bool flush();
  // Releases every held key and button (in reverse order of pressing) and flushes.
  void releaseAll();

  bool holding() const { return !keys_.empty() || !keysyms_.empty() || !buttons_.empty(); }

 private:
  void send(const char* method, GVariant* args);

  GDBusConnection* connection_;
  std::string session_;
  static constexpr std::chrono::milliseconds MOTION_SETTLE{25};
  bool primed_ = false;
  bool moved_ = false;  // a motion was sent since the last button
  bool failed_ = false;
  // What is held, in pressing order.
  std::vector<uint32_t> keys_, keysyms_, buttons_;
};

}  // namespace computer::gnome
