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
#include "computer/platform/kde/output_order.h"
#include "computer/platform/platform.h"

namespace computer::kde {

using platform::Event;
using platform::GlobalPoint;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::RawDisplay;
using platform::Rect;
using platform::ScrollEvent;

class KdeBackend {
 public:
  KdeBackend() = default;
  ~KdeBackend() { close(); }
  KdeBackend(const KdeBackend&) = delete;
  KdeBackend& operator=(const KdeBackend&) = delete;

  const char* name() const { return "kde"; }
  void open();
  void close();

  std::optional<std::vector<RawDisplay>> activeDisplayList();
  std::optional<std::string> screenName(uint32_t displayId);
  bool displayIsBuiltin(uint32_t displayId);

  bool screenCaptureGranted();
  void requestScreenCapture() {}
  bool accessibilityTrusted(bool prompt);
  bool secureInputEnabled();
  std::optional<int32_t> frontmostProcessId() { return std::nullopt; }

  std::optional<platform::Image> captureDisplay(uint32_t displayId, const Rect& bounds);

  std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                           MouseButton button);
  std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2);
  std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down);
  void postEvent(const Event& event);
  void releaseHeldInput();

 private:
  FakeInput* input();           // made on first use; null when KWin does not offer it
  const LayoutKeys* layout();   // the compositor's current layout, read afresh on change
  void postMouse(FakeInput& input, const MouseEvent& event);
  void postScroll(FakeInput& input, const ScrollEvent& event);
  void postKey(FakeInput& input, const KeyEvent& event);
  void typeText(FakeInput& input, const std::u16string& text);

  bool opened_ = false;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<FakeInput> input_;
  std::unique_ptr<CompositorKeymap> keymap_;
  std::optional<LayoutKeys> layout_;
  unsigned long layoutSerial_ = 0;
  uint32_t layoutIndex_ = 0;
  std::unique_ptr<Clipboard> clipboard_;
  OutputOrder order_;
};

}  // namespace computer::kde
