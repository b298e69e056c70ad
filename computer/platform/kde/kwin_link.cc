// SPDX-License-Identifier: MIT
#include "computer/platform/kde/kwin_link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace computer::kde {

namespace {

void announced(void* data, wl_registry*, uint32_t name, const char* interface,
               uint32_t version) {
  static_cast<wayland::Link*>(data)->globals.push_back({name, interface, version});
}

void removed(void* data, wl_registry*, uint32_t name) {
  auto& globals = static_cast<wayland::Link*>(data)->globals;
  globals.erase(std::remove_if(globals.begin(), globals.end(),
                               [name](const wayland::Global& g) { return g.name == name; }),
                globals.end());
}

const wl_registry_listener REGISTRY_LISTENER = {announced, removed};

}  // namespace

std::unique_ptr<KwinLink> KwinLink::connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  std::unique_ptr<KwinLink> kwin(new KwinLink);
  kwin->link_.display = display;
  kwin->link_.registry = wl_display_get_registry(display);
  if (!kwin->link_.registry) return nullptr;
  wl_registry_add_listener(kwin->link_.registry, &REGISTRY_LISTENER, &kwin->link_);
  if (!wayland::roundtrip(kwin->link_)) return nullptr;
  return kwin;
}

KwinLink::~KwinLink() {
  if (link_.registry) wl_registry_destroy(link_.registry);
  if (link_.display) wl_display_disconnect(link_.display);
}

bool KwinLink::send(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (wl_display_flush(link_.display) < 0) {
    if (errno != EAGAIN) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{wl_display_get_fd(link_.display), POLLOUT, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace computer::kde
