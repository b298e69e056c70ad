// SPDX-License-Identifier: MIT
// The virtual pointer and keyboard of the wlroots backend and what they hold pressed,
// with the requests that press and release. Main thread only; the backend's Input owns
// the one VirtualDevices record, whose proxies live on its Connection's link.
//
// The pointer side (wlroots_pointer.cc) and the keyboard side (wlroots_keyboard.cc) post
// the seam's events through these; Input (wlroots_input.h) decides what may be posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_keymap.h"
#include "computer/platform/wayland/wayland_outputs.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace computer::wayland {

// The devices of one connection, and what they hold pressed.
struct VirtualDevices {
  unsigned long generation = 0;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::optional<Keymap> keymap;       // the map the compositor holds for the keyboard
  std::chrono::steady_clock::time_point uploaded{};  // when it was last sent
  std::set<uint32_t> heldKeys;        // Linux key codes pressed and not released
  std::set<uint32_t> heldButtons;     // Linux button codes pressed and not released
  uint32_t modifiers = 0;             // the depressed mask last sent
  std::optional<platform::GlobalPoint> at;  // the last position sent on this connection

  bool made() const { return pointer && keyboard; }
  bool holding() const { return !heldKeys.empty() || !heldButtons.empty() || modifiers != 0; }
};

// Binds the seat and both managers on the link and makes the two devices with the
// helper's first keymap (the requests are queued, not waited for). False when the
// compositor lacks one of them or the keymap cannot be made.
bool makeDevices(Link& link, VirtualDevices& d);

// Destroys the proxies without sending anything more and clears the record.
void forgetDevices(VirtualDevices& d);

// Hands the keymap to the keyboard; false when it cannot be shared.
bool uploadKeymap(VirtualDevices& d, Keymap keymap);

// One request each, recorded in what the devices hold.
void key(VirtualDevices& d, uint32_t code, bool press);
void setModifiers(VirtualDevices& d, uint32_t mask);
void button(VirtualDevices& d, uint32_t code, bool press);

// Releases every held key and clears the modifier state; every held button.
void releaseKeyboard(VirtualDevices& d);
void releaseButtons(VirtualDevices& d);

// Milliseconds of the monotonic clock, the time stamp of input requests.
uint32_t nowMillis();

// The pointer side: a mouse event at its place in the layout of `outputs` as last
// read; a wheel event.
void postMouse(VirtualDevices& d, Outputs& outputs, const platform::MouseEvent& event);
void postScroll(VirtualDevices& d, const platform::ScrollEvent& event);

// The keyboard side: a key with its modifiers; a run of text through keys of the
// helper's keymaps (flushing the link as it goes: false when the compositor stopped
// reading); a fresh upload of the keymap when the last one is old.
void pressKeyCode(VirtualDevices& d, const platform::KeyEvent& event);
bool typeText(Link& link, VirtualDevices& d, const std::u16string& text);
void refreshKeymap(VirtualDevices& d);

}  // namespace computer::wayland
