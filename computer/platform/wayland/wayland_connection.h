// SPDX-License-Identifier: MIT
// A Wayland backend's connection to the compositor named by $WAYLAND_DISPLAY, with the
// registry of its globals. Main thread only; a backend owns one Connection as a member,
// which owns the Link, and callers borrow the Link for one request. Proxies made on it
// belong to whoever made them, who registers a drop hook to forget them.
//
// The API: Connection::openLink() gives the connection (made on first use, read up to
// date, made again after a failure), close() ends it, beginRequest() starts the waiting
// budget of one request. Free functions work on a borrowed Link: findGlobal, globalsOf
// and bindGlobal bind globals; dispatchUntil, roundtrip and flushQueued wait for the
// compositor, bounded so that a stalled one holds a request up at most ANSWER_TIMEOUT in
// all; behind tells whether it keeps up; breakLink marks a failure.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
  bool broken = false;           // failed: replaced by the next openLink()
  // The compositor's arrears: since when it has left a wait unanswered (unset while it
  // keeps up), and the sync requests on their way whose answers tell it caught up.
  std::optional<std::chrono::steady_clock::time_point> behindSince;
  // When the waits of the request being served must end (see beginRequest); unset
  // outside requests.
  std::optional<std::chrono::steady_clock::time_point> budgetEnds;
  std::deque<wl_callback*> syncs;
  uint64_t syncsSent = 0, syncsAnswered = 0;
};

// The longest one request waits for the compositor, all its waits together, however
// many events it posts. A compositor that leaves a wait unanswered is behind (stopped,
// swapping, hung) until it answers; a connection that is behind is kept with everything
// made on it, and what is written to it arrives, in order, when the compositor reads
// again. Only a connection that fails (the compositor went away or broke the protocol)
// is dropped.
inline constexpr std::chrono::milliseconds ANSWER_TIMEOUT{3000};


// Whether a wait for the compositor ended unanswered and it has not answered since, as
// of the last read of the connection (openLink, or any wait).
bool behind(const Link& link);

// How a wait is bounded: Bounded waits end with the request's budget (see beginRequest;
// outside a request, ANSWER_TIMEOUT after the compositor fell behind); Full waits get
// their whole timeout anyway (the last chance to have releases handled before the
// helper exits).
enum class Patience { Bounded, Full };

// The connection to the compositor and the hooks of those who keep proxies on it.
class Connection {
 public:
  Connection() = default;
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection, made on first use and kept until close(): the events that arrived
  // since the last use are read and dispatched, so `globals` is as current as the
  // compositor has told. A connection that failed or whose compositor went away is
  // replaced here, after the drop hooks ran; one that is merely behind is kept. Null
  // when no compositor can be reached ($WAYLAND_DISPLAY unset, nobody listening, or no
  // answer to a new connection within ANSWER_TIMEOUT).
  Link* openLink();

  // Runs the drop hooks and disconnects; the next openLink() connects afresh.
  void close();

  // Starts the budget of one request: its waits end, all together, at the latest
  // ANSWER_TIMEOUT from now, on the current link and on any link made during the request.
  void beginRequest();

  // Registers, under `owner`, a function that forgets every proxy the owner holds on the
  // link; hooks run just before a link is disconnected. A second registration under the
  // same owner replaces the first; an owner that goes first removes its hook.
  void addDropHook(const void* owner, std::function<void(Link&)> forget);
  void removeDropHook(const void* owner);

 private:
  std::unique_ptr<Link> current_;
  unsigned long generations_ = 0;
  std::optional<std::chrono::steady_clock::time_point> budgetEnds_;
  std::vector<std::pair<const void*, std::function<void(Link&)>>> dropHooks_;
};

// Marks the link broken after a failure in the middle of a request; the next openLink()
// connects afresh. Proxies made on the old link stay valid until then, so their owners
// may still destroy them. A wait that merely times out does not break the link.
void breakLink(Link& link);

// The first global with the interface, or null; every such global in order.
const Global* findGlobal(const Link& link, std::string_view interface);
std::vector<const Global*> globalsOf(const Link& link, std::string_view interface);

// Binds the global at the lower of `version` and the global's own version.
void* bindGlobal(Link& link, const Global& global, const wl_interface* interface,
                 uint32_t version);

// Sends what is queued and dispatches events until done() holds. False when the
// connection fails (the link is then broken) or the wait ends first: after `timeout`, or
// sooner for a compositor that is behind (see Patience); the link is then behind.
bool dispatchUntil(Link& link, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = ANSWER_TIMEOUT,
                   Patience patience = Patience::Bounded);

// Waits until the compositor has handled every request sent before (wl_display.sync).
bool roundtrip(Link& link, std::chrono::milliseconds timeout = ANSWER_TIMEOUT,
               Patience patience = Patience::Bounded);

// Writes everything queued to the socket, waiting for room as a bounded wait does.
// False when the compositor does not read in time (the rest stays queued, in order, and
// the link is behind) or the connection fails (broken).
bool flushQueued(Link& link);

}  // namespace computer::wayland
