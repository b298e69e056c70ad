// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_backend.h"

#include "computer/platform/gnome/gnome_grants.h"
#include "computer/platform/helper_error.h"

namespace computer::gnome {

GnomeBackend::~GnomeBackend() { close(); }

void GnomeBackend::open() {
  bus_ = std::make_unique<GnomeBus>();
  displays_ = std::make_unique<GnomeDisplays>(*bus_);
  cast_ = std::make_unique<GnomeScreenCast>(*bus_);
}

void GnomeBackend::close() {
  // The cast first: stopping it tells mutter while the connection still stands.
  if (cast_) cast_->stop();
  cast_.reset();
  displays_.reset();
  bus_.reset();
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

std::optional<platform::MouseEvent> GnomeBackend::makeMouseEvent(platform::MouseEventType,
                                                                 platform::GlobalPoint,
                                                                 platform::DisplayPoint,
                                                                 platform::MouseButton) {
  return std::nullopt;
}

std::optional<platform::ScrollEvent> GnomeBackend::makeScrollEvent(int32_t, int32_t) {
  return std::nullopt;
}

std::optional<platform::KeyEvent> GnomeBackend::makeKeyEvent(uint16_t, bool) {
  return std::nullopt;
}

std::optional<platform::TextEvent> GnomeBackend::makeTextEvent(std::u16string) {
  return std::nullopt;
}

void GnomeBackend::postEvent(const platform::Event& event) {
  if (std::holds_alternative<platform::KeyEvent>(event) ||
      std::holds_alternative<platform::TextEvent>(event))
    throw HelperError::bad("could not create a key event");
}

}  // namespace computer::gnome
