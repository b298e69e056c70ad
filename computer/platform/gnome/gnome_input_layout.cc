// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input_layout.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "computer/platform/gnome/gnome_input_plan.h"

namespace computer::gnome {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::unique_ptr<LayoutReader> LayoutReader::connect() {
  std::unique_ptr<LayoutReader> r(new LayoutReader);
  r->display_ = wl_display_connect(nullptr);
  if (!r->display_) return nullptr;
  r->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  r->registry_ = wl_display_get_registry(r->display_);
  static const wl_registry_listener registry = {onGlobal, onGlobalRemove};
  wl_registry_add_listener(r->registry_, &registry, r.get());
  if (wl_display_roundtrip(r->display_) < 0 || !r->seat_) return nullptr;
  // The seat's capabilities, and the keyboard's keymap when it has one.
  wl_display_roundtrip(r->display_);
  wl_display_roundtrip(r->display_);
  return r;
}

LayoutReader::~LayoutReader() {
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (keyboard_) wl_keyboard_destroy(keyboard_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

void LayoutReader::onGlobal(void* data, wl_registry* registry, uint32_t name,
                            const char* interface, uint32_t version) {
  auto* self = static_cast<LayoutReader*>(data);
  if (self->seat_ || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  self->seat_ = static_cast<wl_seat*>(
      wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
  static const wl_seat_listener seat = {onCapabilities, onSeatName};
  wl_seat_add_listener(self->seat_, &seat, self);
}

void LayoutReader::onCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto* self = static_cast<LayoutReader*>(data);
  bool has = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (has && !self->keyboard_) {
    self->keyboard_ = wl_seat_get_keyboard(seat);
    static const wl_keyboard_listener keyboard = {
        onKeymap,
        [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, wl_keyboard*, int32_t, int32_t) {},
    };
    wl_keyboard_add_listener(self->keyboard_, &keyboard, self);
  } else if (!has && self->keyboard_) {
    wl_keyboard_destroy(self->keyboard_);
    self->keyboard_ = nullptr;
    if (self->keymap_) xkb_keymap_unref(self->keymap_);
    self->keymap_ = nullptr;
    self->typeable_.clear();
  }
}

void LayoutReader::onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd,
                            uint32_t size) {
  auto* self = static_cast<LayoutReader*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      xkb_keymap* map = xkb_keymap_new_from_buffer(self->xkb_, static_cast<const char*>(text),
                                                   strnlen(static_cast<const char*>(text), size),
                                                   XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      if (map) {
        if (self->keymap_) xkb_keymap_unref(self->keymap_);
        self->keymap_ = map;
        self->typeable_ = typeableInEveryLayout(map);
      }
    }
  }
  close(fd);
}

std::optional<std::set<uint32_t>> LayoutReader::typeable(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    // A roundtrip brings whatever the compositor has sent: a new keymap, a keyboard
    // appearing on the seat.
    if (wl_display_roundtrip(display_) < 0) return std::nullopt;
    if (keymap_) return typeable_;
    if (Clock::now() >= deadline) return std::nullopt;
    usleep(5000);
  }
}

}  // namespace computer::gnome
