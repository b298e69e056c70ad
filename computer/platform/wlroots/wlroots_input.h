// SPDX-License-Identifier: MIT
// Synthetic pointer and keyboard input on wlroots compositors: what the backend posts, and
// what it does when the compositor stalls. Main thread only; the backend owns one Input,
// which owns the virtual devices on the backend's Connection.
//
// The rule for a compositor that does not answer: the connection and its devices are
// kept; input that carries on what the devices hold is queued behind it, in order, so
// the compositor releases it when it reads again; new input goes only to a compositor
// that has caught up (else pointer events are skipped and key events fail); no request
// waits for the compositor more than ANSWER_TIMEOUT in all.
#pragma once

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_outputs.h"
#include "computer/platform/wlroots/wlroots_devices.h"

namespace computer::wayland {

class Input {
 public:
  Input(Connection& connection, Outputs& outputs);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Posts the event and waits until the compositor has handled it (a helper that exits
  // next would otherwise lose the unread end of the stream). A key or text event that
  // does not reach the compositor in time raises HelperError "could not create a key
  // event", after releasing what it pressed; a pointer event is then skipped silently.
  void post(const platform::Event& event);

  // Releases every key and button the devices hold pressed, clears the modifier state,
  // and gives the compositor the whole ANSWER_TIMEOUT to handle that and anything still
  // queued behind a stall, since a compositor neither reads the requests of a client
  // that went away nor releases what its vanished devices held.
  void releaseHeld();

  // Destroys the devices' proxies without sending anything (the connection is going).
  void forget() { forgetDevices(devices_); }

 private:
  VirtualDevices* ready(Link*& link);
  [[noreturn]] void failKeys(Link& link);

  Connection& connection_;
  Outputs& outputs_;
  VirtualDevices devices_;
};

}  // namespace computer::wayland
