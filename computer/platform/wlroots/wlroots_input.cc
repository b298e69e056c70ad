// SPDX-License-Identifier: MIT
// What the wlroots backend posts, and what it does while the compositor is behind.
#include "computer/platform/wlroots/wlroots_input.h"

#include <thread>

#include "computer/platform/helper_error.h"
#include "computer/platform/stop_flag.h"

namespace computer::wayland {

using platform::Event;
using platform::KeyEvent;
using platform::MouseEvent;
using platform::ScrollEvent;
using platform::TextEvent;

namespace {

// After new devices are made, clients of a seat that had no such device before learn of
// it and ask for it; events sent before they did would be lost to them. A pause once
// per connection lets them catch up.
constexpr std::chrono::milliseconds NEW_DEVICE_SETTLE{50};

// Whether the event carries on what the devices hold: while a button is held, every
// pointer event belongs to the gesture that pressed it (a drag's steps, its release); a
// key going up ends what a chord holds.
bool continuesHeld(const VirtualDevices& d, const Event& event) {
  if (std::holds_alternative<MouseEvent>(event) || std::holds_alternative<ScrollEvent>(event))
    return !d.heldButtons.empty();
  if (const auto* k = std::get_if<KeyEvent>(&event))
    return !k->down && (!d.heldKeys.empty() || d.modifiers != 0);
  return false;
}

}  // namespace

Input::Input(Connection& connection, Outputs& outputs)
    : connection_(connection), outputs_(outputs) {
  connection_.addDropHook(this, [this](Link&) { forget(); });
}

Input::~Input() {
  connection_.removeDropHook(this);
  forget();
}

// The devices on the current connection, made when missing. Null when there is no
// compositor, or it lacks the seat or either manager.
VirtualDevices* Input::ready(Link*& link) {
  link = connection_.openLink();
  if (!link) return nullptr;
  VirtualDevices& d = devices_;
  if (d.generation == link->generation && d.made()) return &d;
  forgetDevices(d);
  if (!makeDevices(*link, d)) return nullptr;
  // The compositor has made both devices (or refused them) before the first event.
  if (!flushQueued(*link) || !roundtrip(*link)) return nullptr;
  std::this_thread::sleep_for(NEW_DEVICE_SETTLE);
  return &d;
}

// Keys that the compositor did not take in time: whatever they pressed is released
// behind them, and the request fails.
void Input::failKeys(Link& link) {
  releaseKeyboard(devices_);
  flushQueued(link);
  throw HelperError::bad("could not create a key event");
}

void Input::post(const Event& event) {
  // Key and text events must reach the compositor or fail; pointer events may be skipped.
  const bool keyEvent = std::holds_alternative<KeyEvent>(event) ||
                        std::holds_alternative<TextEvent>(event);
  // Once a stop signal is pending nothing more is posted; the exit releases what is held.
  if (platform::stopRequested()) {
    if (keyEvent) throw HelperError::bad("could not create a key event");
    return;
  }
  Link* link = nullptr;
  VirtualDevices* d = ready(link);
  if (!d) {
    if (keyEvent) throw HelperError::bad("could not create a key event");
    return;
  }
  // New input goes only to a compositor that keeps up: one that is behind gets what is
  // left of the request's wait to catch up; if it does not, a pointer event is skipped
  // and a key event fails. What carries on a held button or key is queued behind it
  // instead, so that the compositor ends what it holds as soon as it reads again.
  if (behind(*link) && !continuesHeld(*d, event) && !roundtrip(*link)) {
    if (keyEvent) failKeys(*link);
    return;
  }
  if (const auto* k = std::get_if<KeyEvent>(&event);
      (k && k->down) || std::holds_alternative<TextEvent>(event))
    refreshKeymap(*d);
  bool written = true;
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    postMouse(*d, outputs_, *mouse);
  } else if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
    postScroll(*d, *scroll);
  } else if (const auto* k = std::get_if<KeyEvent>(&event)) {
    pressKeyCode(*d, *k);
  } else if (const auto* text = std::get_if<TextEvent>(&event)) {
    written = typeText(*link, *d, text->text);
  }
  // The compositor has handled every event before the helper answers the request. The
  // wait is bounded (ANSWER_TIMEOUT in all, however many events a request posts); key
  // events it did not confirm fail the request.
  const bool handled = written && flushQueued(*link) && roundtrip(*link);
  if (!handled && keyEvent) failKeys(*link);
}

void Input::releaseHeld() {
  VirtualDevices& d = devices_;
  if (!d.made()) return;
  const bool holding = d.holding();
  Link* link = connection_.openLink();
  if (!link || link->generation != d.generation) return;  // the compositor let go already
  if (!holding && !behind(*link)) return;
  releaseKeyboard(d);
  releaseButtons(d);
  roundtrip(*link, ANSWER_TIMEOUT, Patience::Full);
}

}  // namespace computer::wayland
