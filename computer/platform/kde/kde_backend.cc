// SPDX-License-Identifier: MIT
#include "computer/platform/kde/kde_backend.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

#include "computer/platform/helper_error.h"
#include "computer/platform/kde/kwin_probe.h"
#include "computer/platform/kde/screenshot.h"
#include "computer/platform/kde/text_entry.h"
#include "computer/platform/keys.h"
#include "computer/platform/stop_flag.h"
#include "computer/platform/typed_text.h"
#include "computer/platform/wayland/wayland_outputs.h"

namespace computer::kde {

namespace {

// The axis length of one wheel step, what KWin reports for a wheel mouse's notch.
constexpr double AXIS_PER_STEP = 15;
constexpr int32_t WHEEL_STEP_CAP = 1000;

GDBusConnection* sessionBus() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

uint32_t buttonCode(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return BTN_LEFT;
    case MouseButton::Right: return BTN_RIGHT;
    case MouseButton::Center: return BTN_MIDDLE;
  }
  return BTN_LEFT;
}

}  // namespace

bool kwinUsable() { return waylandIsKwin(); }

void KdeBackend::open() {
  if (opened_) return;
  opened_ = true;
  bus_ = sessionBus();
}

void KdeBackend::close() {
  if (!opened_) return;
  opened_ = false;
  if (input_) input_->releaseAll();
  clipboard_.reset();  // hands a restored selection to its keeper
  keymap_.reset();
  input_.reset();
  layout_.reset();
  connection_.close();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
}

std::optional<std::vector<RawDisplay>> KdeBackend::activeDisplayList() {
  // The outputs as every Wayland compositor gives them; KWin adds which is primary.
  std::optional<std::vector<RawDisplay>> displays = outputs_.activeDisplayList();
  if (!displays || displays->empty()) return displays;
  // KWin names its primary output first in its output order.
  std::vector<std::string> order = order_.refresh();
  if (order.empty()) return displays;
  for (RawDisplay& d : *displays) {
    const wayland::OutputState* o = outputs_.find(d.id);
    d.main = o && o->name == order.front();
  }
  return displays;
}

std::optional<std::string> KdeBackend::screenName(uint32_t displayId) {
  return outputs_.screenName(displayId);
}

bool KdeBackend::displayIsBuiltin(uint32_t displayId) {
  return outputs_.displayIsBuiltin(displayId);
}

bool KdeBackend::screenCaptureGranted() {
  // The screenshot interface answers only programs declared to KWin.
  return captureArea(bus_, 0, 0, 1, 1).has_value();
}

bool KdeBackend::accessibilityTrusted(bool) { return input() != nullptr; }

bool KdeBackend::secureInputEnabled() {
  if (!bus_) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver",
      "GetActive", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
      nullptr, nullptr);
  if (!reply) return false;
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  return active;
}

std::optional<Image> KdeBackend::captureDisplay(uint32_t displayId, const Rect&) {
  const wayland::OutputState* output = outputs_.find(displayId);
  if (!output || output->name.empty()) return std::nullopt;
  return captureScreen(bus_, output->name);
}

FakeInput* KdeBackend::input() {
  if (!input_) {
    input_ = FakeInput::open();
    if (input_) keymap_ = std::make_unique<CompositorKeymap>(input_->link());
  }
  return input_.get();
}

const LayoutKeys* KdeBackend::layout() {
  if (!keymap_ || !keymap_->text()) return nullptr;
  uint32_t index = activeLayout(bus_);
  if (!layout_ || layoutSerial_ != keymap_->serial() || layoutIndex_ != index) {
    layout_ = LayoutKeys::fromKeymap(*keymap_->text(), index);
    layoutSerial_ = keymap_->serial();
    layoutIndex_ = index;
  }
  return layout_ ? &*layout_ : nullptr;
}

void KdeBackend::postMouse(FakeInput& in, const MouseEvent& event) {
  // KWin places the pointer in its logical layout: the display's pixel, scaled by the
  // output's logical size, from the output's logical origin.
  double x = event.at.x, y = event.at.y;
  const wayland::OutputState* o = outputs_.find(event.pixel.display);
  if (o && o->logicalX && o->logicalY && o->logicalWidth && o->logicalHeight &&
      wayland::pixelWidth(*o) > 0 && wayland::pixelHeight(*o) > 0) {
    x = *o->logicalX + event.pixel.x * *o->logicalWidth / wayland::pixelWidth(*o);
    y = *o->logicalY + event.pixel.y * *o->logicalHeight / wayland::pixelHeight(*o);
  }
  in.moveTo(x, y);
  switch (event.type) {
    case MouseEventType::LeftMouseDown: in.button(BTN_LEFT, true); break;
    case MouseEventType::LeftMouseUp: in.button(BTN_LEFT, false); break;
    case MouseEventType::RightMouseDown: in.button(BTN_RIGHT, true); break;
    case MouseEventType::RightMouseUp: in.button(BTN_RIGHT, false); break;
    case MouseEventType::OtherMouseDown: in.button(buttonCode(event.button), true); break;
    case MouseEventType::OtherMouseUp: in.button(buttonCode(event.button), false); break;
    default: break;  // moves and drags: the motion alone
  }
}

void KdeBackend::postScroll(FakeInput& in, const ScrollEvent& event) {
  // Positive wheel amounts scroll up and left; Wayland's axes grow down and right. One
  // axis event per step, so that clients counting steps see each one.
  auto steps = [&](uint32_t axis, int32_t amount) {
    int32_t count = std::min(std::abs(amount), WHEEL_STEP_CAP);
    for (int32_t i = 0; i < count; ++i) in.axis(axis, amount > 0 ? -AXIS_PER_STEP : AXIS_PER_STEP);
  };
  steps(0, event.wheel1);
  steps(1, event.wheel2);
}

// Key down: each modifier key down, then the key. Key up: the key, then the modifier
// keys in reverse order, so that none stays down.
void KdeBackend::postKey(FakeInput& in, const KeyEvent& event) {
  std::optional<platform::Key> fixed = platform::keyByCode(event.keyCode);
  std::vector<uint32_t> modifiers;
  for (const platform::ModifierKey& m : platform::MODIFIER_KEYS)
    if (event.flags & m.flag) modifiers.push_back(m.evdev);
  if (event.down) {
    for (uint32_t m : modifiers) in.key(m, true);
    if (fixed) in.key(fixed->evdev, true);
  } else {
    if (fixed) in.key(fixed->evdev, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) in.key(*m, false);
  }
}

void KdeBackend::typeText(FakeInput& in, const std::u16string& text) {
  std::vector<char32_t> points = platform::typedCodePoints(text);
  if (points.empty()) return;
  const LayoutKeys* keys = layout();
  if (!keys) throw HelperError::bad("could not create a key event");
  if (std::optional<std::vector<Stroke>> strokes = strokesFor(points, *keys)) {
    if (!typeStrokes(in, *strokes)) throw HelperError::bad("could not create a key event");
    return;
  }
  if (!clipboard_) clipboard_ = Clipboard::open();
  if (!clipboard_)
    throw HelperError::bad("the text has characters that no key types here, and KWin "
                           "offers no clipboard to paste them through");
  pasteText(in, *clipboard_, *keys, utf8Of(points), false);
}

void KdeBackend::postEvent(const Event& event) {
  const bool keyboard =
      std::holds_alternative<KeyEvent>(event) || std::holds_alternative<TextEvent>(event);
  if (platform::stopRequested()) {
    if (keyboard) throw HelperError::bad("could not create a key event");
    return;
  }
  FakeInput* in = input();
  if (!in) {
    if (keyboard) throw HelperError::bad("could not create a key event");
    return;
  }
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    postMouse(*in, *mouse);
  } else if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
    postScroll(*in, *scroll);
  } else if (const auto* text = std::get_if<TextEvent>(&event)) {
    typeText(*in, text->text);
    return;
  } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
    postKey(*in, *key);
  }
  // KWin has handled every event before the helper answers.
  if (!in->settle() && keyboard) throw HelperError::bad("could not create a key event");
}

}  // namespace computer::kde
