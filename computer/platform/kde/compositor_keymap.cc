// SPDX-License-Identifier: MIT
#include "computer/platform/kde/compositor_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

namespace computer::kde {

namespace {

void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      const char* bytes = static_cast<const char*>(mapped);
      static_cast<CompositorKeymap*>(data)->setText(std::string(bytes, ::strnlen(bytes, size)));
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
}

void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener KEYBOARD_LISTENER = {onKeymap, onEnter,     onLeave,
                                                onKey,    onModifiers, onRepeat};

}  // namespace

CompositorKeymap::CompositorKeymap(KwinLink& link) : link_(link) {
  const wayland::Global* seat = wayland::findGlobal(link.link(), wl_seat_interface.name);
  if (!seat) return;
  seat_ = static_cast<wl_seat*>(wayland::bindGlobal(link.link(), *seat, &wl_seat_interface, 5));
  keyboard_ = wl_seat_get_keyboard(seat_);
  wl_keyboard_add_listener(keyboard_, &KEYBOARD_LISTENER, this);
  wayland::roundtrip(link.link());
  link.link().broken = false;
}

CompositorKeymap::~CompositorKeymap() {
  if (keyboard_) wl_keyboard_release(keyboard_);
  if (seat_) wl_seat_release(seat_);
}

uint32_t activeLayout(GDBusConnection* bus) {
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "getLayout", nullptr,
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (!reply) return 0;
  guint32 index = 0;
  g_variant_get(reply, "(u)", &index);
  g_variant_unref(reply);
  return index;
}

}  // namespace computer::kde
