// The Wayland backend's connection to the compositor named by $WAYLAND_DISPLAY, with the
// registry of its globals. Main thread only; the backend owns the one connection, and
// callers borrow it for one request. Proxies made on it belong to the unit that made them.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace computer::wayland {

// One global the compositor announced: its registry name, interface and version.
struct Global {
  uint32_t name = 0;
  std::string interface;
  uint32_t version = 0;
};

struct Link {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  std::vector<Global> globals;   // announced and not yet removed, in announcement order
  unsigned long generation = 0;  // counts connections made; a new link has a new number
  bool broken = false;           // failed or timed out: replaced by the next openLink()
};

inline constexpr std::chrono::milliseconds ANSWER_TIMEOUT{3000};

// The connection, made on first use and kept for the life of the process: the events
// that arrived since the last use are read and dispatched, so `globals` is as current as
// the compositor has told. A connection that failed, timed out or whose compositor went
// away is replaced here, after the drop hooks ran. Null when no compositor can be
// reached ($WAYLAND_DISPLAY unset or nobody listening).
Link* openLink();

// Marks the link broken after a failure in the middle of a request; the next openLink()
// connects afresh. Proxies made on the old link stay valid until then, so their owners
// may still destroy them.
void breakLink(Link& link);

// Registers a function that forgets every proxy its unit holds on the link; hooks run
// just before a link is disconnected. Each unit registers once (repeats are ignored).
void addDropHook(void (*forget)(Link& link));

// The first global with the interface, or null; every such global in order.
const Global* findGlobal(const Link& link, std::string_view interface);
std::vector<const Global*> globalsOf(const Link& link, std::string_view interface);

// Binds the global at the lower of `version` and the global's own version.
void* bindGlobal(Link& link, const Global& global, const wl_interface* interface,
                 uint32_t version);

// Sends what is queued and dispatches events until done() holds. False, with the link
// broken, when the connection fails or `timeout` passes first.
bool dispatchUntil(Link& link, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = ANSWER_TIMEOUT);

// Waits until the compositor has handled every request sent before (wl_display.sync).
bool roundtrip(Link& link, std::chrono::milliseconds timeout = ANSWER_TIMEOUT);

}  // namespace computer::wayland
