// SPDX-License-Identifier: MIT
// Reads the keyboard layout the compositor gives its clients (wl_keyboard's keymap) to
// know which keysyms RemoteDesktop can type now. Main thread only; the object owns its
// Wayland connection, seat, keyboard and the compiled keymap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct xkb_context;
struct xkb_keymap;

namespace computer::gnome {

class LayoutReader {
 public:
  // Connects to $WAYLAND_DISPLAY; nullptr when no compositor answers.
  static std::unique_ptr<LayoutReader> connect();
  ~LayoutReader();
  LayoutReader(const LayoutReader&) = delete;
  LayoutReader& operator=(const LayoutReader&) = delete;

  // The keysyms typeable in every layout of the current keymap, waiting up to `wait`
  // for the seat to have a keyboard and its keymap; nullopt when it has none by then.
  std::optional<std::set<uint32_t>> typeable(std::chrono::milliseconds wait);

 private:
  LayoutReader() = default;
  static void onGlobal(void*, wl_registry*, uint32_t, const char*, uint32_t);
  static void onGlobalRemove(void*, wl_registry*, uint32_t) {}
  static void onCapabilities(void*, wl_seat*, uint32_t);
  static void onSeatName(void*, wl_seat*, const char*) {}
  static void onKeymap(void*, wl_keyboard*, uint32_t, int32_t, uint32_t);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::set<uint32_t> typeable_;
};

}  // namespace computer::gnome
