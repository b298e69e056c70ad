// SPDX-License-Identifier: MIT
// Pointer and key events through KWin's fake input interface, on a connection of its own
// that is kept while anything is pressed. Main thread; the object owns its connection
// and remembers what it holds, so that every exit path can let go of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>

#include "computer/platform/kde/kwin_link.h"

struct org_kde_kwin_fake_input;

namespace computer::kde {

class FakeInput {
 public:
  // Connects, binds the interface (offered only to programs declared to KWin) and
  // authenticates. Null when no compositor answers or it does not offer the interface
  // at the version with keys (4).
  static std::unique_ptr<FakeInput> open();
  // Releases whatever is still held, then disconnects.
  ~FakeInput();
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  // The pointer to a point of the layout, in logical coordinates.
  void moveTo(double x, double y);
  // A pointer button (Linux code such as BTN_LEFT) down or up.
  void button(uint32_t code, bool down);
  // Scrolling along wl_pointer's axis 0 (vertical) or 1 (horizontal) by `value`
  // (positive: down or right).
  void axis(uint32_t axis, double value);
  // A key (Linux key code) down or up.
  void key(uint32_t code, bool down);

  // Sends what is queued and waits until KWin has handled it. False when it is gone or
  // stalled past `patience`; what was sent stays held in our records until released.
  bool settle(std::chrono::milliseconds patience = std::chrono::seconds(3));

  // Every held key up, then every held button; sent and settled.
  void releaseAll();
  bool holding() const { return !keys_.empty() || !buttons_.empty(); }

  // The connection, for units that read the compositor through it (the keymap).
  KwinLink& link() { return *link_; }

 private:
  FakeInput() = default;
  std::unique_ptr<KwinLink> link_;
  org_kde_kwin_fake_input* input_ = nullptr;
  std::set<uint32_t> keys_, buttons_;
  bool lost_ = false;  // the compositor went away: nothing more can be sent
};

}  // namespace computer::kde
