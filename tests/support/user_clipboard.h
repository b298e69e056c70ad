// SPDX-License-Identifier: MIT
// Test peer: the user's clipboard on a private GNOME session, held by a RemoteDesktop
// session of its own (as an application would hold it) and read back through it. Test
// thread only; the object owns its bus connection, session and serving thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "computer/platform/gnome/gnome_clipboard.h"

namespace testing_support {

// Bytes standing for an image: every byte value, NUL included, 120 KiB of them.
inline std::string imageBytes() {
  std::string s(120 * 1024, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

class UserClipboard {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS and starts a RemoteDesktop session there.
  UserClipboard() {
    connection_ = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) throw std::runtime_error("no session bus");
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) throw std::runtime_error("no remote desktop session");
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    session_ = path;
    g_variant_unref(reply);
    GVariant* started = g_dbus_connection_call_sync(
        connection_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!started) throw std::runtime_error("the remote desktop session did not start");
    g_variant_unref(started);
    clipboard_ = std::make_unique<computer::gnome::RemoteClipboard>(connection_, session_);
    if (!clipboard_->enable()) throw std::runtime_error("no clipboard");
  }
  ~UserClipboard() {
    clipboard_.reset();
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  UserClipboard(const UserClipboard&) = delete;
  UserClipboard& operator=(const UserClipboard&) = delete;

  // Takes the clipboard with `content` and serves it.
  bool own(const computer::gnome::ClipboardContent& content) {
    return clipboard_->offer(content);
  }
  // What the clipboard holds now, every type read whole.
  std::optional<computer::gnome::ClipboardContent> read() {
    return clipboard_->save(std::chrono::seconds(3));
  }
  // What it holds once that is `expected`, or after `timeout` (mutter passes the
  // selection from one owner to the next through a moment without types).
  std::optional<computer::gnome::ClipboardContent> readWhen(
      const computer::gnome::ClipboardContent& expected,
      std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<computer::gnome::ClipboardContent> got;
    do {
      got = read();
      if (got == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  std::string session_;
  std::unique_ptr<computer::gnome::RemoteClipboard> clipboard_;
};

}  // namespace testing_support
