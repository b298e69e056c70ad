// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_backend.h"

#include "computer/platform/gnome/gnome_grants.h"
#include "computer/platform/helper_error.h"
#include "computer/platform/stop_flag.h"

namespace computer::gnome {

GnomeBackend::~GnomeBackend() { close(); }

void GnomeBackend::open() {
  bus_ = std::make_unique<GnomeBus>();
  displays_ = std::make_unique<GnomeDisplays>(*bus_);
  cast_ = std::make_unique<GnomeScreenCast>(*bus_);
}

void GnomeBackend::close() {
  // Input first: held keys and buttons are released and the user's input method given
  // back while the session stands. Then the cast: stopping it tells mutter while the
  // connection still stands.
  input_.reset();
  if (cast_) cast_->stop();
  cast_.reset();
  displays_.reset();
  bus_.reset();
}

void GnomeBackend::endRequest() {
  if (input_) input_->endRequest();
}

bool GnomeBackend::reachable() {
  if (!bus_) return false;
  if (!bus_->connected()) {
    close();
    open();
  }
  return bus_->connected();
}

std::optional<std::vector<platform::RawDisplay>> GnomeBackend::activeDisplayList() {
  if (!reachable()) return std::nullopt;
  return displays_->list();
}

std::optional<std::string> GnomeBackend::screenName(uint32_t displayId) {
  if (!reachable()) return std::nullopt;
  auto monitor = displays_->monitor(displayId);
  if (!monitor) return std::nullopt;
  return monitor->label;
}

bool GnomeBackend::displayIsBuiltin(uint32_t displayId) {
  if (!reachable()) return false;
  auto monitor = displays_->monitor(displayId);
  return monitor && monitor->builtin;
}

bool GnomeBackend::screenCaptureGranted() {
  return reachable() && screenCastAllowed(*bus_, *cast_);
}

// Mutter asks nobody: a process that reaches it may cast, one that does not cannot be
// granted anything by a prompt.
void GnomeBackend::requestScreenCapture() {}

// Input needs a RemoteDesktop session, which mutter makes for any process of the user
// on the session bus.
bool GnomeBackend::accessibilityTrusted(bool) {
  return reachable() && remoteDesktopAllowed(*bus_, *cast_);
}

bool GnomeBackend::secureInputEnabled() { return reachable() && screenLocked(*bus_); }

std::optional<int32_t> GnomeBackend::frontmostProcessId() {
  if (!reachable()) return std::nullopt;
  return frontmostProcess(*bus_);
}

std::optional<Image> GnomeBackend::captureDisplay(uint32_t displayId, const platform::Rect&) {
  if (!reachable()) return std::nullopt;
  auto monitor = displays_->monitor(displayId);
  if (!monitor) return std::nullopt;
  return cast_->capture(monitor->connector, displays_->connectors());
}

GnomeInput* GnomeBackend::input() {
  if (!reachable()) return nullptr;
  if (!input_) input_ = std::make_unique<GnomeInput>(*cast_, *displays_, bus_->connection());
  return input_.get();
}

std::optional<platform::MouseEvent> GnomeBackend::makeMouseEvent(platform::MouseEventType type,
                                                                 platform::GlobalPoint at,
                                                                 platform::DisplayPoint pixel,
                                                                 platform::MouseButton button) {
  if (!reachable()) return std::nullopt;
  return platform::MouseEvent{type, at, pixel, button, 0};
}

std::optional<platform::ScrollEvent> GnomeBackend::makeScrollEvent(int32_t wheel1,
                                                                   int32_t wheel2) {
  if (!reachable()) return std::nullopt;
  return platform::ScrollEvent{wheel1, wheel2};
}

std::optional<platform::KeyEvent> GnomeBackend::makeKeyEvent(uint16_t keyCode, bool down) {
  if (!reachable()) return std::nullopt;
  return platform::KeyEvent{keyCode, down, 0};
}

std::optional<platform::TextEvent> GnomeBackend::makeTextEvent(std::u16string text) {
  if (!reachable()) return std::nullopt;
  return platform::TextEvent{std::move(text)};
}

void GnomeBackend::postEvent(const platform::Event& event) {
  const bool keyboard = std::holds_alternative<platform::KeyEvent>(event) ||
                        std::holds_alternative<platform::TextEvent>(event);
  GnomeInput* in = platform::stopRequested() ? nullptr : input();
  if (!in) {
    if (keyboard) throw HelperError::bad("could not create a key event");
    return;
  }
  if (const auto* mouse = std::get_if<platform::MouseEvent>(&event)) {
    in->mouse(*mouse);
  } else if (const auto* scroll = std::get_if<platform::ScrollEvent>(&event)) {
    in->scroll(*scroll);
  } else if (const auto* key = std::get_if<platform::KeyEvent>(&event)) {
    in->key(*key);
  } else if (const auto* text = std::get_if<platform::TextEvent>(&event)) {
    in->text(text->text);
  }
}

}  // namespace computer::gnome
