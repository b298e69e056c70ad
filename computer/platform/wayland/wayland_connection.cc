#include "computer/platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace computer::wayland {

namespace {

std::unique_ptr<Link> current;
unsigned long generations = 0;
std::vector<void (*)(Link&)> dropHooks;

void announced(void* data, wl_registry*, uint32_t name, const char* interface,
               uint32_t version) {
  static_cast<Link*>(data)->globals.push_back({name, interface, version});
}

void removed(void* data, wl_registry*, uint32_t name) {
  std::vector<Global>& globals = static_cast<Link*>(data)->globals;
  globals.erase(std::remove_if(globals.begin(), globals.end(),
                               [name](const Global& g) { return g.name == name; }),
                globals.end());
}

const wl_registry_listener REGISTRY_LISTENER = {announced, removed};

void disconnect() {
  if (!current) return;
  for (auto hook : dropHooks) hook(*current);
  if (current->registry) wl_registry_destroy(current->registry);
  wl_display_disconnect(current->display);
  current.reset();
}

// Reads what the compositor has already sent, without waiting. False when the
// connection has failed.
bool readWaiting(Link& link) {
  wl_display* display = link.display;
  if (wl_display_dispatch_pending(display) < 0) return false;
  if (wl_display_flush(display) < 0 && errno != EAGAIN) return false;
  if (wl_display_prepare_read(display) != 0) return wl_display_dispatch_pending(display) >= 0;
  pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&pfd, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0 && wl_display_get_error(display) == 0;
}

std::unique_ptr<Link> connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  auto link = std::make_unique<Link>();
  link->display = display;
  link->generation = ++generations;
  link->registry = wl_display_get_registry(display);
  if (!link->registry) {
    wl_display_disconnect(display);
    return nullptr;
  }
  wl_registry_add_listener(link->registry, &REGISTRY_LISTENER, link.get());
  return link;
}

}  // namespace

Link* openLink() {
  if (current && (current->broken || !readWaiting(*current))) disconnect();
  if (current) return current.get();
  current = connect();
  if (!current) return nullptr;
  if (!roundtrip(*current)) {
    disconnect();
    return nullptr;
  }
  return current.get();
}

void breakLink(Link& link) { link.broken = true; }

void addDropHook(void (*forget)(Link& link)) {
  if (std::find(dropHooks.begin(), dropHooks.end(), forget) == dropHooks.end())
    dropHooks.push_back(forget);
}

const Global* findGlobal(const Link& link, std::string_view interface) {
  for (const Global& global : link.globals)
    if (global.interface == interface) return &global;
  return nullptr;
}

std::vector<const Global*> globalsOf(const Link& link, std::string_view interface) {
  std::vector<const Global*> found;
  for (const Global& global : link.globals)
    if (global.interface == interface) found.push_back(&global);
  return found;
}

void* bindGlobal(Link& link, const Global& global, const wl_interface* interface,
                 uint32_t version) {
  return wl_registry_bind(link.registry, global.name, interface,
                          std::min(version, global.version));
}

bool dispatchUntil(Link& link, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  wl_display* display = link.display;
  while (true) {
    if (wl_display_dispatch_pending(display) < 0) break;
    if (done()) return true;
    if (wl_display_prepare_read(display) != 0) continue;  // more events already queued
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      continue;  // the deadline check above ends the wait
    }
    if (wl_display_read_events(display) < 0) break;
  }
  breakLink(link);
  return false;
}

bool roundtrip(Link& link, std::chrono::milliseconds timeout) {
  bool answered = false;
  wl_callback* callback = wl_display_sync(link.display);
  if (!callback) {
    breakLink(link);
    return false;
  }
  static const wl_callback_listener LISTENER = {
      [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(callback, &LISTENER, &answered);
  bool ok = dispatchUntil(link, [&] { return answered; }, timeout);
  wl_callback_destroy(callback);
  return ok;
}

}  // namespace computer::wayland
