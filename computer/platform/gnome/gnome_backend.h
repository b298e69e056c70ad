// SPDX-License-Identifier: MIT
// The GNOME backend: mutter's DisplayConfig for the displays, one kept screen cast for
// the images, its RemoteDesktop side (with an IBus engine of the helper's own and the
// session's clipboard) for input, mutter's sessions and the shell's lock screen for the
// permissions. Main thread only; the object owns the bus connection, the cast, the
// display table and the input state.
#pragma once

#include <memory>

#include "computer/platform/backend.h"
#include "computer/platform/gnome/gnome_bus.h"
#include "computer/platform/gnome/gnome_displays.h"
#include "computer/platform/gnome/gnome_input.h"
#include "computer/platform/gnome/gnome_screencast.h"

namespace computer::gnome {

class GnomeBackend : public platform::Backend {
 public:
  GnomeBackend() = default;
  ~GnomeBackend() override;

  std::string_view name() const override { return "gnome"; }
  void open() override;
  void close() override;
  // Gives the user's input method back after a request that typed.
  void endRequest() override;

  std::optional<std::vector<platform::RawDisplay>> activeDisplayList() override;
  std::optional<std::string> screenName(uint32_t displayId) override;
  bool displayIsBuiltin(uint32_t displayId) override;

  bool screenCaptureGranted() override;
  void requestScreenCapture() override;
  bool accessibilityTrusted(bool prompt) override;
  bool secureInputEnabled() override;
  std::optional<int32_t> frontmostProcessId() override;

  std::optional<Image> captureDisplay(uint32_t displayId, const platform::Rect& bounds) override;

  // Input goes through the remote-desktop session of the cast, made on the first event.
  std::optional<platform::MouseEvent> makeMouseEvent(platform::MouseEventType,
                                                     platform::GlobalPoint,
                                                     platform::DisplayPoint,
                                                     platform::MouseButton) override;
  std::optional<platform::ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) override;
  std::optional<platform::KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) override;
  std::optional<platform::TextEvent> makeTextEvent(std::u16string text) override;
  void postEvent(const platform::Event& event) override;
  // Text beyond the layout costs one round trip through the input method or a paste per
  // piece, whatever its length: whole texts, not 20-character runs.
  size_t textRunCharacters() const override { return 0; }

  // The cast session and its streams, for input posting through the same session; null
  // before open() or after close().
  GnomeScreenCast* cast() { return cast_.get(); }

 private:
  // Members in the order they are made; each borrows the bus.
  std::unique_ptr<GnomeBus> bus_;
  std::unique_ptr<GnomeDisplays> displays_;
  std::unique_ptr<GnomeScreenCast> cast_;
  std::unique_ptr<GnomeInput> input_;  // made on the first event

  // A lost bus (the session bus restarted) is connected again on the next request.
  bool reachable();
  GnomeInput* input();
};

}  // namespace computer::gnome
