// SPDX-License-Identifier: MIT
// The X11 backend: the display named by $DISPLAY through Xlib, RandR, MIT-SHM, XTest and
// X-Resource. Main thread only, but for a capture's rows; the backend owns its connection,
// the keys and buttons it holds, the keyboard state it set aside and its kept segment.
#pragma once

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_capture.h"
#include "computer/platform/x11/x11_connection.h"
#include "computer/platform/x11/x11_input.h"
#include "computer/platform/x11/x11_keymap.h"
#include "computer/platform/x11/x11_typing.h"

namespace computer::x11 {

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

// The display and permission operations, one file of this folder each, on the
// backend's connection.
std::optional<std::vector<RawDisplay>> activeDisplayList(Connection& connection);
std::optional<std::string> screenName(Connection& connection, uint32_t displayId);
bool displayIsBuiltin(Connection& connection, uint32_t displayId);
bool screenCaptureGranted(Connection& connection);
bool accessibilityTrusted(Connection& connection);
bool secureInputEnabled(Connection& connection);
std::optional<int32_t> frontmostProcessId(Connection& connection);

class X11Backend final : public platform::Backend {
 public:
  X11Backend() = default;
  ~X11Backend() override { close(); }
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  std::string_view name() const override { return "x11"; }
  void open() override {}  // the connection is made on first use and kept until close()
  void close() override;

  std::optional<std::vector<RawDisplay>> activeDisplayList() override {
    return x11::activeDisplayList(connection_);
  }
  std::optional<std::string> screenName(uint32_t id) override {
    return x11::screenName(connection_, id);
  }
  bool displayIsBuiltin(uint32_t id) override { return x11::displayIsBuiltin(connection_, id); }

  bool screenCaptureGranted() override { return x11::screenCaptureGranted(connection_); }
  void requestScreenCapture() override {}  // X11 has nothing to ask
  bool accessibilityTrusted(bool) override { return x11::accessibilityTrusted(connection_); }
  bool secureInputEnabled() override { return x11::secureInputEnabled(connection_); }
  std::optional<int32_t> frontmostProcessId() override {
    return x11::frontmostProcessId(connection_);
  }

  std::optional<Image> captureDisplay(uint32_t, const Rect& bounds) override {
    return x11::captureDisplay(connection_, segment_, bounds);
  }

  std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) override;
  std::optional<TextEvent> makeTextEvent(std::u16string text) override;
  void postEvent(const Event& event) override;  // x11_input.cc

 private:
  // Destroyed in reverse order: what uses the connection goes before it.
  Connection connection_;
  Pointer pointer_;
  Typist typist_;
  SpareKeys spares_;
  KeptSegment segment_;
};

}  // namespace computer::x11
