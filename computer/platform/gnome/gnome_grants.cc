// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_grants.h"

namespace computer::gnome {

namespace {

// Makes a session with `create` on `name` and stops it at once.
bool sessionCanBeMade(GnomeBus& bus, const char* name, const char* path, const char* iface,
                      GVariant* args, const char* sessionIface) {
  Variant made = bus.call(name, path, iface, "CreateSession", args, "(o)");
  if (!made) return false;
  const gchar* session = nullptr;
  g_variant_get(made.get(), "(&o)", &session);
  bus.call(name, session, sessionIface, "Stop", nullptr, nullptr, nullptr, 1000);
  return true;
}

}  // namespace

bool screenCastAllowed(GnomeBus& bus, GnomeScreenCast& cast) {
  if (cast.running()) return true;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  return sessionCanBeMade(bus, SCREEN_CAST, SCREEN_CAST_PATH, SCREEN_CAST,
                          g_variant_new("(a{sv})", &options), "org.gnome.Mutter.ScreenCast.Session");
}

bool remoteDesktopAllowed(GnomeBus& bus, GnomeScreenCast& cast) {
  if (cast.running() && cast.hasRemoteDesktop()) return true;
  return sessionCanBeMade(bus, REMOTE_DESKTOP, REMOTE_DESKTOP_PATH, REMOTE_DESKTOP, nullptr,
                          "org.gnome.Mutter.RemoteDesktop.Session");
}

bool screenLocked(GnomeBus& bus) {
  Variant active = bus.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                            "org.gnome.ScreenSaver", "GetActive", nullptr, "(b)", nullptr, 1000);
  gboolean locked = FALSE;
  if (active) g_variant_get(active.get(), "(b)", &locked);
  return locked;
}

std::optional<int32_t> frontmostProcess(GnomeBus&) { return std::nullopt; }

}  // namespace computer::gnome
