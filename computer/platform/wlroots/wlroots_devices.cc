// SPDX-License-Identifier: MIT
// The virtual devices: one virtual pointer and one virtual keyboard per connection, made
// on first use and kept while it lasts (a new device makes clients rebind, and the first
// events after it can be lost), and the requests that press and release on them.
#include "computer/platform/wlroots/wlroots_devices.h"

#include <time.h>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace computer::wayland {

bool makeDevices(Link& link, VirtualDevices& d) {
  const Global* seat = findGlobal(link, wl_seat_interface.name);
  const Global* pointers = findGlobal(link, zwlr_virtual_pointer_manager_v1_interface.name);
  const Global* keyboards = findGlobal(link, zwp_virtual_keyboard_manager_v1_interface.name);
  if (!seat || !pointers || !keyboards) return false;
  auto initial = buildKeymap({});
  if (!initial) return false;
  d.generation = link.generation;
  d.seat = static_cast<wl_seat*>(bindGlobal(link, *seat, &wl_seat_interface, 1));
  d.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
      bindGlobal(link, *pointers, &zwlr_virtual_pointer_manager_v1_interface, 1));
  d.keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      bindGlobal(link, *keyboards, &zwp_virtual_keyboard_manager_v1_interface, 1));
  d.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d.pointerManager, d.seat);
  d.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d.keyboardManager, d.seat);
  return uploadKeymap(d, std::move(*initial));
}

void forgetDevices(VirtualDevices& d) {
  for (wl_proxy* proxy : {reinterpret_cast<wl_proxy*>(d.pointer),
                          reinterpret_cast<wl_proxy*>(d.keyboard),
                          reinterpret_cast<wl_proxy*>(d.pointerManager),
                          reinterpret_cast<wl_proxy*>(d.keyboardManager),
                          reinterpret_cast<wl_proxy*>(d.seat)})
    if (proxy) wl_proxy_destroy(proxy);
  d = VirtualDevices{};
}

bool uploadKeymap(VirtualDevices& d, Keymap keymap) {
  KeymapFile file = shareKeymap(keymap.text);
  if (!file) return false;
  zwp_virtual_keyboard_v1_keymap(d.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.fd(),
                                 file.size());
  d.keymap = std::move(keymap);
  d.uploaded = std::chrono::steady_clock::now();
  return true;  // the descriptor is copied into the message; ours closes here
}

uint32_t nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

void key(VirtualDevices& d, uint32_t code, bool press) {
  zwp_virtual_keyboard_v1_key(d.keyboard, nowMillis(), code,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED
                                    : WL_KEYBOARD_KEY_STATE_RELEASED);
  if (press)
    d.heldKeys.insert(code);
  else
    d.heldKeys.erase(code);
}

void setModifiers(VirtualDevices& d, uint32_t mask) {
  zwp_virtual_keyboard_v1_modifiers(d.keyboard, mask, 0, 0, 0);
  d.modifiers = mask;
}

void button(VirtualDevices& d, uint32_t code, bool press) {
  zwlr_virtual_pointer_v1_button(d.pointer, nowMillis(), code,
                                 press ? WL_POINTER_BUTTON_STATE_PRESSED
                                       : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(d.pointer);
  if (press)
    d.heldButtons.insert(code);
  else
    d.heldButtons.erase(code);
}

void releaseKeyboard(VirtualDevices& d) {
  for (uint32_t code : std::set<uint32_t>(d.heldKeys)) key(d, code, false);
  if (d.modifiers != 0) setModifiers(d, 0);
}

void releaseButtons(VirtualDevices& d) {
  for (uint32_t code : std::set<uint32_t>(d.heldButtons)) button(d, code, false);
}

}  // namespace computer::wayland
