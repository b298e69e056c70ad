// SPDX-License-Identifier: MIT
#include "computer/platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace computer::wayland {

namespace {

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

using Clock = std::chrono::steady_clock;

void syncAnswered(void* data, wl_callback* callback, uint32_t) {
  Link& link = *static_cast<Link*>(data);
  // The compositor answers syncs in the order they were sent.
  if (!link.syncs.empty() && link.syncs.front() == callback) link.syncs.pop_front();
  wl_callback_destroy(callback);
  ++link.syncsAnswered;
  if (link.syncs.empty()) link.behindSince.reset();  // caught up with all we sent
}

const wl_callback_listener SYNC_LISTENER = {syncAnswered};

// A sync request whose answer counts in syncsAnswered; its ticket, or 0 on failure.
uint64_t sendSync(Link& link) {
  wl_callback* callback = wl_display_sync(link.display);
  if (!callback) return 0;
  wl_callback_add_listener(callback, &SYNC_LISTENER, &link);
  link.syncs.push_back(callback);
  return ++link.syncsSent;
}

// A wait that began at `since` ended unanswered. A sync is kept on its way, so that its
// answer tells when the compositor has caught up; not when the socket is full (`probe`
// false), since the client library fails a request it cannot buffer: readWaiting sends
// it once the socket has taken everything.
void fellBehind(Link& link, Clock::time_point since, bool probe) {
  if (!link.behindSince) link.behindSince = since;
  if (probe && link.syncs.empty() && !sendSync(link)) link.broken = true;
}

// The end of a wait of `timeout` that begins now: within the request's budget, and for
// a compositor that is behind, within ANSWER_TIMEOUT of when it fell behind unless the
// request has a budget of its own. Full patience gets the whole timeout.
Clock::time_point deadlineOf(const Link& link, std::chrono::milliseconds timeout,
                             Patience patience) {
  Clock::time_point deadline = Clock::now() + timeout;
  if (patience == Patience::Full) return deadline;
  if (link.budgetEnds)
    deadline = std::min(deadline, *link.budgetEnds);
  else if (link.behindSince)
    deadline = std::min(deadline, *link.behindSince + ANSWER_TIMEOUT);
  return deadline;
}

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Reads what the compositor has already sent, without waiting. False when the
// connection has failed.
bool readWaiting(Link& link) {
  wl_display* display = link.display;
  if (wl_display_dispatch_pending(display) < 0) return false;
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return false;
  } else if (link.behindSince && link.syncs.empty() && !sendSync(link)) {
    return false;  // the socket took everything: ask when the compositor has read it
  }
  if (wl_display_prepare_read(display) != 0) return wl_display_dispatch_pending(display) >= 0;
  pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&pfd, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) return false;
  } else {
    wl_display_cancel_read(display);
  }
  return wl_display_dispatch_pending(display) >= 0 && wl_display_get_error(display) == 0;
}

std::unique_ptr<Link> connect(unsigned long generation) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  auto link = std::make_unique<Link>();
  link->display = display;
  link->generation = generation;
  link->registry = wl_display_get_registry(display);
  if (!link->registry) {
    wl_display_disconnect(display);
    return nullptr;
  }
  wl_registry_add_listener(link->registry, &REGISTRY_LISTENER, link.get());
  return link;
}

}  // namespace

Link* Connection::openLink() {
  if (current_ && (current_->broken || !readWaiting(*current_))) close();
  if (current_) return current_.get();
  current_ = connect(++generations_);
  if (!current_) return nullptr;
  current_->budgetEnds = budgetEnds_;
  if (!roundtrip(*current_)) {
    close();
    return nullptr;
  }
  return current_.get();
}

void Connection::close() {
  if (!current_) return;
  for (auto& [owner, forget] : dropHooks_) forget(*current_);
  for (wl_callback* callback : current_->syncs) wl_callback_destroy(callback);
  if (current_->registry) wl_registry_destroy(current_->registry);
  wl_display_disconnect(current_->display);
  current_.reset();
}

void Connection::beginRequest() {
  budgetEnds_ = std::chrono::steady_clock::now() + ANSWER_TIMEOUT;
  if (current_) current_->budgetEnds = budgetEnds_;
}

void Connection::addDropHook(const void* owner, std::function<void(Link&)> forget) {
  removeDropHook(owner);
  dropHooks_.emplace_back(owner, std::move(forget));
}

void Connection::removeDropHook(const void* owner) {
  dropHooks_.erase(std::remove_if(dropHooks_.begin(), dropHooks_.end(),
                                  [owner](const auto& hook) { return hook.first == owner; }),
                   dropHooks_.end());
}

void breakLink(Link& link) { link.broken = true; }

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

bool behind(const Link& link) { return link.behindSince.has_value(); }


bool dispatchUntil(Link& link, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout, Patience patience) {
  if (link.broken) return false;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = deadlineOf(link, timeout, patience);
  wl_display* display = link.display;
  while (true) {
    if (wl_display_dispatch_pending(display) < 0) break;
    if (done()) return true;
    if (wl_display_prepare_read(display) != 0) continue;  // more events already queued
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      break;
    }
    // One look at the socket even when the wait has no time left: answers that are
    // already there count.
    const int left = millisLeft(deadline);
    pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno != EINTR) break;
      if (ready == 0 && left == 0) {
          fellBehind(link, started, true);
        return false;
      }
      continue;
    }
    if (wl_display_read_events(display) < 0) break;
  }
  breakLink(link);
  return false;
}

bool roundtrip(Link& link, std::chrono::milliseconds timeout, Patience patience) {
  if (link.broken) return false;
  const Clock::time_point started = Clock::now();
  // Syncs are answered in order: while some are on their way to a compositor that is
  // behind, wait for those and send no more into a socket nobody reads.
  if (!link.syncs.empty()) {
    const uint64_t last = link.syncsSent;
    if (!dispatchUntil(link, [&] { return link.syncsAnswered >= last; }, timeout, patience))
      return false;
    timeout -= std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     Clock::now() - started));
  }
  const uint64_t ticket = sendSync(link);
  if (ticket == 0) {
    breakLink(link);
    return false;
  }
  return dispatchUntil(link, [&] { return link.syncsAnswered >= ticket; }, timeout, patience);
}

bool flushQueued(Link& link) {
  if (link.broken) return false;
  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = deadlineOf(link, ANSWER_TIMEOUT, Patience::Bounded);
  while (wl_display_flush(link.display) < 0) {
    if (errno != EAGAIN) {
      breakLink(link);
      return false;
    }
    const int left = millisLeft(deadline);
    pollfd pfd{wl_display_get_fd(link.display), POLLOUT, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno != EINTR) {
      breakLink(link);
      return false;
    }
    if (ready == 0 && left == 0) {
      fellBehind(link, started, false);
      return false;
    }
  }
  return true;
}

}  // namespace computer::wayland
