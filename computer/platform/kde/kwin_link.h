// SPDX-License-Identifier: MIT
// A connection of its own to the KWin named by $WAYLAND_DISPLAY, with the registry of
// its globals, for a KDE unit that must not share its lifetime with the others (input
// that holds keys, the clipboard). The owner's thread only; the owner destroys it.
#pragma once

#include <memory>

#include "computer/platform/wayland/wayland_connection.h"

namespace computer::kde {

class KwinLink {
 public:
  // Connects and reads the globals. Null when no compositor answers.
  static std::unique_ptr<KwinLink> connect();
  ~KwinLink();
  KwinLink(const KwinLink&) = delete;
  KwinLink& operator=(const KwinLink&) = delete;

  wayland::Link& link() { return link_; }
  wl_display* display() const { return link_.display; }

  // Sends what is queued, waiting while the socket is full (the compositor is busy) up
  // to `patience`. False when the compositor is gone or did not read in time; the
  // connection stays open either way, so that its owner can still release what it holds.
  bool send(std::chrono::milliseconds patience);

 private:
  KwinLink() = default;
  wayland::Link link_;
};

}  // namespace computer::kde
