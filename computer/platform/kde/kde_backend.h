// SPDX-License-Identifier: MIT
// The KDE Plasma backend: displays from the Wayland outputs and KWin's output order,
// images from KWin's screenshot interface, pointer and keys through its fake input, text
// through keys of its layout or the clipboard. Main thread; the object owns its session
// bus connection, its input connection and the clipboard's serving thread.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/kde/clipboard.h"
#include "computer/platform/kde/compositor_keymap.h"
#include "computer/platform/kde/fake_input.h"
#include "computer/platform/kde/layout_keys.h"
#include "computer/platform/backend.h"
#include "computer/platform/kde/output_order.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_outputs.h"

namespace computer::kde {

using platform::DisplayPoint;
using platform::Event;
using platform::GlobalPoint;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::Rect;
using platform::ScrollEvent;
using platform::TextEvent;

// Whether $WAYLAND_DISPLAY names a KWin (its globals say so).
bool kwinUsable();

class KdeBackend final : public platform::Backend {
 public:
  KdeBackend() = default;
  ~KdeBackend() override { close(); }
  KdeBackend(const KdeBackend&) = delete;
  KdeBackend& operator=(const KdeBackend&) = delete;

  std::string_view name() const override { return "kde"; }
  void open() override;
  void close() override;
  void beginRequest() override { connection_.beginRequest(); }

  std::optional<std::vector<RawDisplay>> activeDisplayList() override;
  std::optional<std::string> screenName(uint32_t displayId) override;
  bool displayIsBuiltin(uint32_t displayId) override;

  bool screenCaptureGranted() override;
  void requestScreenCapture() override {}  // declared to KWin or not: nothing to ask
  bool accessibilityTrusted(bool prompt) override;
  bool secureInputEnabled() override;
  // The window list that names the active window's process is not offered to us.
  std::optional<int32_t> frontmostProcessId() override { return std::nullopt; }

  std::optional<Image> captureDisplay(uint32_t displayId, const Rect& bounds) override;

  void postEvent(const Event& event) override;
  // A text is one paste when any character of it has no key, and every paste waits
  // until the application has fetched it: whole texts, not 20-character runs.
  size_t textRunCharacters() const override { return 0; }

 private:
  FakeInput* input();           // made on first use; null when KWin does not offer it
  const LayoutKeys* layout();   // the compositor's current layout, read afresh on change
  void postMouse(FakeInput& input, const MouseEvent& event);
  void postScroll(FakeInput& input, const ScrollEvent& event);
  void postKey(FakeInput& input, const KeyEvent& event);
  void typeText(FakeInput& input, const std::u16string& text);

  bool opened_ = false;
  GDBusConnection* bus_ = nullptr;
  // The outputs, read as on every Wayland compositor; input keeps a connection of its
  // own (FakeInput).
  wayland::Connection connection_;
  wayland::Outputs outputs_{connection_};
  std::unique_ptr<FakeInput> input_;
  std::unique_ptr<CompositorKeymap> keymap_;
  std::optional<LayoutKeys> layout_;
  unsigned long layoutSerial_ = 0;
  uint32_t layoutIndex_ = 0;
  std::unique_ptr<Clipboard> clipboard_;
  OutputOrder order_;
};

}  // namespace computer::kde
