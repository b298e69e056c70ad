// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input_remote.h"

#include <chrono>
#include <thread>

namespace computer::gnome {

namespace {

void note(std::vector<uint32_t>& held, uint32_t code, bool down) {
  std::erase(held, code);
  if (down) held.push_back(code);
}

constexpr const char* RD_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";

}  // namespace

RemoteInput::RemoteInput(GDBusConnection* connection, std::string session)
    : connection_(connection), session_(std::move(session)) {
  g_object_ref(connection_);
}

RemoteInput::~RemoteInput() {
  releaseAll();
  g_object_unref(connection_);
}

void RemoteInput::send(const char* method, GVariant* args) {
  // No answer is asked for: calls on one connection are handled in the order sent, and
  // flush() waits for all of them at once.
  g_dbus_connection_call(connection_, RD_NAME, session_.c_str(), RD_SESSION, method, args,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool RemoteInput::primeKeyboard() {
  if (primed_) return true;
  keycode(42, true);
  keycode(42, false);
  if (!flush()) return false;
  // The new keyboard reaches the seat and its clients' focus a moment after the event.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  primed_ = true;
  return true;
}

void RemoteInput::keycode(uint32_t evdev, bool down) {
  note(keys_, evdev, down);
  send("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down));
}

void RemoteInput::keysym(uint32_t keysym, bool down) {
  note(keysyms_, keysym, down);
  send("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down));
}

void RemoteInput::motion(const std::string& stream, double x, double y) {
  send("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream.c_str(), x, y));
  moved_ = true;
}

void RemoteInput::button(uint32_t evdev, bool down) {
  // Mutter hands a client pointer motion with its next frame but a button at once, and
  // a Wayland button carries no position: a button right after a move would reach the
  // client at the old place. It waits for the move to be handled and a frame to pass.
  if (moved_) {
    flush();
    std::this_thread::sleep_for(MOTION_SETTLE);
    moved_ = false;
  }
  note(buttons_, evdev, down);
  send("NotifyPointerButton", g_variant_new("(ib)", static_cast<int32_t>(evdev), down));
}

void RemoteInput::axisDiscrete(uint32_t axis, int32_t steps) {
  send("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

bool RemoteInput::flush() {
  // A call that answers comes back after every call sent before it has been handled.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, RD_NAME, session_.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", RD_SESSION, "SessionId"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  return reply != nullptr;
}

void RemoteInput::releaseAll() {
  if (!holding()) return;
  while (!buttons_.empty()) button(buttons_.back(), false);
  while (!keysyms_.empty()) keysym(keysyms_.back(), false);
  while (!keys_.empty()) keycode(keys_.back(), false);
  flush();
}

}  // namespace computer::gnome
