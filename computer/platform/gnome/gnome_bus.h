// SPDX-License-Identifier: MIT
// A private connection to the session bus for the GNOME backend, with a main context of
// its own that delivers its signal subscriptions when pumped. Main thread only; the
// object owns the connection, the context and every subscription made through it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace computer::gnome {

// Owning handles for GLib values.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Mutter's names and objects.
inline constexpr const char* DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig";
inline constexpr const char* DISPLAY_CONFIG_PATH = "/org/gnome/Mutter/DisplayConfig";
inline constexpr const char* SCREEN_CAST = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* SCREEN_CAST_PATH = "/org/gnome/Mutter/ScreenCast";
inline constexpr const char* REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* REMOTE_DESKTOP_PATH = "/org/gnome/Mutter/RemoteDesktop";

class GnomeBus {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus) on a connection of
  // its own (not the process's shared one), so that closing it ends every session made
  // through it. Never starts a bus.
  GnomeBus();
  ~GnomeBus();
  GnomeBus(const GnomeBus&) = delete;
  GnomeBus& operator=(const GnomeBus&) = delete;

  // Whether the connection is up (made and not closed since).
  bool connected() const;
  GDBusConnection* connection() const { return connection_; }

  // The unique name that owns `name`, or nullopt when none does (or the bus is gone).
  std::optional<std::string> owner(const char* name) const;

  // Calls a method and waits for its reply, which must have `replyType` (nullptr: any);
  // nullptr on any failure, with its text in `error` when given. `args` is consumed
  // when floating.
  Variant call(const char* name, const char* path, const char* interface, const char* method,
               GVariant* args, const char* replyType, std::string* error = nullptr,
               int timeoutMs = 5000) const;

  // Reads one property; nullptr when it cannot be read.
  Variant property(const char* name, const char* path, const char* interface,
                   const char* property) const;

  // Calls `handler` with the parameters of every matching signal, from pump(). Any of
  // sender, interface, member and path may be nullptr (matches all). The id undoes it.
  using SignalHandler = std::function<void(GVariant* parameters)>;
  unsigned subscribe(const char* sender, const char* interface, const char* member,
                     const char* path, SignalHandler handler);
  void unsubscribe(unsigned id);

  // Delivers what has arrived; pumpUntil also waits (up to `timeout`) until `done`.
  void pump();
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// Whether mutter's DisplayConfig, ScreenCast and RemoteDesktop all have an owner on the
// bus: what the GNOME backend needs. A sandboxed process (Flatpak, Snap) sees none.
bool offersMutterInterfaces(const GnomeBus& bus);

}  // namespace computer::gnome
