// SPDX-License-Identifier: MIT
// The keymap KWin gives every keyboard client, read through a wl_keyboard of our own on
// the input connection, and the layout KWin has active. Main thread; the object owns its
// seat and keyboard proxies, which live on a connection it borrows.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "computer/platform/kde/kwin_link.h"

struct wl_seat;
struct wl_keyboard;

namespace computer::kde {

class CompositorKeymap {
 public:
  // Binds the seat's keyboard on `link`, which must outlive this object, and waits for
  // the first keymap.
  explicit CompositorKeymap(KwinLink& link);
  ~CompositorKeymap();
  CompositorKeymap(const CompositorKeymap&) = delete;
  CompositorKeymap& operator=(const CompositorKeymap&) = delete;

  // The keymap text KWin sent last (it sends a new one when the layouts change; events
  // are read whenever the connection is); nullopt before any arrived.
  const std::optional<std::string>& text() const { return text_; }
  // Counts keymaps received, so that callers know when to read the text again.
  unsigned long serial() const { return serial_; }

  void setText(std::string text) {
    text_ = std::move(text);
    ++serial_;
  }

 private:
  KwinLink& link_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  std::optional<std::string> text_;
  unsigned long serial_ = 0;
};

// The index of the keyboard layout KWin has active (its org.kde.keyboard service);
// 0 when it does not say.
uint32_t activeLayout(GDBusConnection* bus);

}  // namespace computer::kde
