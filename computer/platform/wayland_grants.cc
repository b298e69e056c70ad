// The permission probes on Wayland: what the compositor offers decides. No protocol
// tells whether keys would reach a locked screen, so secure input reads false.
#include "computer/platform/wayland_backend.h"
#include "computer/platform/wayland_connection.h"

namespace computer::wayland {

namespace {

bool offers(std::initializer_list<const char*> interfaces) {
  Link* link = openLink();
  if (!link) return false;
  for (const char* interface : interfaces)
    if (!findGlobal(*link, interface)) return false;
  return true;
}

}  // namespace

bool compositorUsable() {
  return offers({"wl_shm", "zxdg_output_manager_v1", "zwlr_screencopy_manager_v1"});
}

bool screenCaptureGranted() { return offers({"wl_shm", "zwlr_screencopy_manager_v1"}); }

void requestScreenCapture() {}

bool accessibilityTrusted(bool) {
  return offers({"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"});
}

bool secureInputEnabled() { return false; }

std::optional<int32_t> frontmostProcessId() { return std::nullopt; }

}  // namespace computer::wayland
