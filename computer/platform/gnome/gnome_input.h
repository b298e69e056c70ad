// SPDX-License-Identifier: MIT
// The GNOME backend's input state: the RemoteDesktop session's pointer and keys, the
// helper's IBus engine, the layout reader and the session's clipboard, made on first use
// and kept for the process's life. Main thread only; borrows the bus, cast and displays,
// owns the routes.
#pragma once

#include <memory>
#include <string>

#include "computer/platform/backend.h"
#include "computer/platform/gnome/gnome_clipboard.h"
#include "computer/platform/gnome/gnome_displays.h"
#include "computer/platform/gnome/gnome_ibus_engine.h"
#include "computer/platform/gnome/gnome_input_events.h"
#include "computer/platform/gnome/gnome_input_layout.h"
#include "computer/platform/gnome/gnome_input_remote.h"
#include "computer/platform/gnome/gnome_screencast.h"

namespace computer::gnome {

class GnomeInput {
 public:
  GnomeInput(GnomeScreenCast& cast, GnomeDisplays& displays, GDBusConnection* connection);
  // Releases what is held, gives the user's engine back; the clipboard was given back
  // after each paste.
  ~GnomeInput();
  GnomeInput(const GnomeInput&) = delete;
  GnomeInput& operator=(const GnomeInput&) = delete;

  // Whether a RemoteDesktop session takes input now (made on first use, made again
  // when the cast's session was replaced).
  bool available();

  // Each is skipped when no session takes input.
  void mouse(const platform::MouseEvent& event);
  void scroll(const platform::ScrollEvent& event);
  // Throws HelperError "could not create a key event" when the key cannot be sent.
  void key(const platform::KeyEvent& event);
  // Types the text exactly, or throws HelperError (see GnomeTypist::type).
  void text(const std::u16string& text);

  // The user's engine back after the texts of one request, which keep the helper's
  // engine the global one from one chunk to the next.
  void endRequest();

  // Releases every key and button held, and waits until mutter has handled that.
  void releaseAll();

 private:
  // The monitor's stream and the pixel in it for a point.
  bool streamPoint(const platform::MouseEvent& event, std::string& stream, double& x,
                   double& y);
  IbusTextEngine* engine();
  LayoutReader* layout();

  GnomeScreenCast& cast_;
  GnomeDisplays& displays_;
  GDBusConnection* connection_;
  InputRoute route_;
  std::unique_ptr<RemoteInput> input_;
  std::unique_ptr<RemoteClipboard> clipboard_;
  std::unique_ptr<ChordSender> chords_;
  std::unique_ptr<LayoutReader> layout_;
  std::unique_ptr<IbusTextEngine> engine_;
  // The engine did not reach the client earlier in this request: the rest of its text
  // goes the other ways without waiting for the engine again.
  bool engineMissed_ = false;
};

}  // namespace computer::gnome
