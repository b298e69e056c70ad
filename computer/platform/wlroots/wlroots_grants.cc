// SPDX-License-Identifier: MIT
// The permission probes on wlroots compositors: what the compositor offers decides.
// The focused window's pid comes from sway's own IPC.
#include <cstdlib>

#include "computer/platform/wlroots/sway_ipc.h"
#include "computer/platform/wlroots/wlroots_backend.h"

namespace computer::wayland {

namespace {

bool offers(Connection& connection, std::initializer_list<const char*> interfaces) {
  Link* link = connection.openLink();
  if (!link) return false;
  for (const char* interface : interfaces)
    if (!findGlobal(*link, interface)) return false;
  return true;
}

}  // namespace

bool compositorUsable() {
  Connection probe;
  return offers(probe, {"wl_shm", "zxdg_output_manager_v1", "zwlr_screencopy_manager_v1"});
}

bool WlrootsBackend::screenCaptureGranted() {
  return offers(connection_, {"wl_shm", "zwlr_screencopy_manager_v1"});
}

bool WlrootsBackend::accessibilityTrusted(bool) {
  return offers(connection_,
                {"zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"});
}

// Only sway says which window has the focus (other compositors keep it to themselves).
std::optional<int32_t> WlrootsBackend::frontmostProcessId() {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !*socket) return std::nullopt;
  std::optional<nlohmann::json> tree = swayTree(socket);
  if (!tree) return std::nullopt;
  return focusedPid(*tree);
}

}  // namespace computer::wayland
