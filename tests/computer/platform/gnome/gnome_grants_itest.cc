// SPDX-License-Identifier: MIT
// The permission probes against a private mutter: casts and remote desktop allowed with
// no dialog, and the lock screen read from org.gnome.ScreenSaver.
#include "computer/platform/gnome/gnome_grants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/computer/platform/gnome/gnome_fixture.h"

namespace computer::gnome {
namespace {

using namespace gnome_itest;

TEST(GnomeGrantsIntegration, MutterAllowsCastAndRemoteDesktopWithoutADialog) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  EXPECT_TRUE(screenCastAllowed(bus, cast));
  EXPECT_TRUE(remoteDesktopAllowed(bus, cast));
  EXPECT_FALSE(cast.running());  // probing made no lasting session
  EXPECT_FALSE(screenLocked(bus));  // nothing offers a lock screen here
  EXPECT_FALSE(frontmostProcess(bus).has_value());

  // With a cast running the answers come from it.
  ASSERT_TRUE(cast.capture("Meta-0", {"Meta-0", "Meta-1"}).has_value());
  EXPECT_TRUE(screenCastAllowed(bus, cast));
  EXPECT_TRUE(remoteDesktopAllowed(bus, cast));

  session.stopCompositor();
  EXPECT_FALSE(screenCastAllowed(bus, cast));
  EXPECT_FALSE(remoteDesktopAllowed(bus, cast));
}

// The shell's lock screen needs a login manager, which the private session lacks; a
// stand-in owns org.gnome.ScreenSaver on the session bus and answers as the shell does.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(bool active) : active_(active) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_ != 0; });
  }
  ~FakeScreenSaver() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  void setActive(bool active) { active_ = active; }

 private:
  std::atomic<bool> active_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int owned_ = 0;  // 1 owned, -1 refused
  GMainLoop* loop_ = nullptr;

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeScreenSaver*>(data);
    if (g_strcmp0(method, "GetActive") == 0)
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(b)", gboolean(self->active_.load())));
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "not here");
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gnome.ScreenSaver'><method name='GetActive'>"
        "<arg type='b' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable VTABLE = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/gnome/ScreenSaver", node->interfaces[0], &VTABLE,
                                      this, nullptr, nullptr);
    Variant reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    {
      std::lock_guard lock(mutex_);
      owned_ = reply ? 1 : -1;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

TEST(GnomeGrantsIntegration, LockedScreenIsSecureInput) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  EXPECT_FALSE(screenLocked(bus));
  FakeScreenSaver saver(true);
  EXPECT_TRUE(screenLocked(bus));
  saver.setActive(false);
  EXPECT_FALSE(screenLocked(bus));
}

}  // namespace
}  // namespace computer::gnome
