// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_bus.h"

#include <string>

namespace computer::gnome {

namespace {

void freeHandler(gpointer data) { delete static_cast<GnomeBus::SignalHandler*>(data); }

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  (*static_cast<GnomeBus::SignalHandler*>(data))(parameters);
}

// The session bus the environment names, else the one in the runtime folder. Never
// GLib's last resort, which on X11 would start a bus daemon of its own.
std::string sessionBusAddress() {
  const char* named = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named && *named) return named;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  gchar* path = g_build_filename(runtime, "bus", nullptr);
  std::string address = g_file_test(path, G_FILE_TEST_EXISTS) ? "unix:path=" + std::string(path) : "";
  g_free(path);
  return address;
}

}  // namespace

GnomeBus::GnomeBus() : context_(g_main_context_new()) {
  const std::string address = sessionBusAddress();
  if (address.empty()) return;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // A lost bus must not end the process: the backend notices and connects again.
  if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

GnomeBus::~GnomeBus() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // Handlers of the subscriptions are freed through the context: let it run them.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

bool GnomeBus::connected() const {
  return connection_ && !g_dbus_connection_is_closed(connection_);
}

Variant GnomeBus::call(const char* name, const char* path, const char* interface,
                       const char* method, GVariant* args, const char* replyType,
                       std::string* error, int timeoutMs) const {
  if (!connected()) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    if (error) *error = "no session bus";
    return nullptr;
  }
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name, path, interface, method, args,
      replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      timeoutMs, nullptr, &failure);
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
  }
  return Variant(reply);
}

Variant GnomeBus::property(const char* name, const char* path, const char* interface,
                           const char* property) const {
  Variant reply = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface, property), "(v)");
  if (!reply) return nullptr;
  Variant boxed(g_variant_get_child_value(reply.get(), 0));
  return Variant(g_variant_get_variant(boxed.get()));
}

std::optional<std::string> GnomeBus::owner(const char* name) const {
  Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetNameOwner", g_variant_new("(s)", name), "(s)", nullptr, 2000);
  if (!reply) return std::nullopt;
  const gchar* unique = nullptr;
  g_variant_get(reply.get(), "(&s)", &unique);
  return std::string(unique);
}

unsigned GnomeBus::subscribe(const char* sender, const char* interface, const char* member,
                             const char* path, SignalHandler handler) {
  if (!connected()) return 0;
  // Signals are delivered on the thread-default context at the time of subscribing.
  g_main_context_push_thread_default(context_);
  unsigned id = g_dbus_connection_signal_subscribe(
      connection_, sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onSignal, new SignalHandler(std::move(handler)), freeHandler);
  g_main_context_pop_thread_default(context_);
  return id;
}

void GnomeBus::unsubscribe(unsigned id) {
  if (connection_ && id) g_dbus_connection_signal_unsubscribe(connection_, id);
}

void GnomeBus::pump() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

bool GnomeBus::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pump();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline || !connected()) return false;
    // Wakes for anything arriving on the context; the short cap re-checks the clock.
    GSource* timer = g_timeout_source_new(20);
    g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    pump();
  }
  return true;
}

bool offersMutterInterfaces(const GnomeBus& bus) {
  for (const char* name : {DISPLAY_CONFIG, SCREEN_CAST, REMOTE_DESKTOP})
    if (!bus.owner(name)) return false;
  return true;
}

}  // namespace computer::gnome
