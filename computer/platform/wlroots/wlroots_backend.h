// SPDX-License-Identifier: MIT
// The wlroots backend: a Wayland compositor offering screencopy and the virtual pointer
// and keyboard protocols (sway and its kin). Main thread only; the backend owns, as
// members, its connection to the compositor, the outputs, the capturer with its kept
// buffer, and the virtual devices with what they hold pressed; close() gives them back.
#pragma once

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_outputs.h"
#include "computer/platform/wlroots/wlroots_capture.h"
#include "computer/platform/wlroots/wlroots_input.h"

namespace computer::wayland {

using platform::DisplayPoint;
using platform::Event;
using platform::GlobalPoint;
using platform::Image;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::Rect;
using platform::ScrollEvent;
using platform::TextEvent;

// Whether $WAYLAND_DISPLAY names a compositor that offers what displays and capture
// need: shared memory, the output manager that gives logical positions, and screencopy.
// Asks over a short connection of its own, closed before it returns.
bool compositorUsable();

class WlrootsBackend final : public platform::Backend {
 public:
  ~WlrootsBackend() override { close(); }

  std::string_view name() const override { return "wlroots"; }
  void open() override {}  // the connection is made on first use and kept
  void close() override;
  // Each request waits for the compositor at most ANSWER_TIMEOUT in all.
  void beginRequest() override { connection_.beginRequest(); }

  std::optional<std::vector<RawDisplay>> activeDisplayList() override {
    return outputs_.activeDisplayList();
  }
  std::optional<std::string> screenName(uint32_t id) override { return outputs_.screenName(id); }
  bool displayIsBuiltin(uint32_t id) override { return outputs_.displayIsBuiltin(id); }

  bool screenCaptureGranted() override;
  void requestScreenCapture() override {}  // nothing to ask: the compositor offers or not
  bool accessibilityTrusted(bool prompt) override;
  // No protocol tells whether keys would reach a locked screen.
  bool secureInputEnabled() override { return false; }
  std::optional<int32_t> frontmostProcessId() override;

  std::optional<Image> captureDisplay(uint32_t id, const Rect&) override {
    return capturer_.capture(id);
  }

  void postEvent(const Event& event) override { input_.post(event); }

 private:
  Connection connection_;
  Outputs outputs_{connection_};
  Capturer capturer_{connection_, outputs_};
  Input input_{connection_, outputs_};
};

}  // namespace computer::wayland
