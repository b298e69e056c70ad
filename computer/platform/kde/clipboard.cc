// SPDX-License-Identifier: MIT
// Every Wayland call of the clipboard happens on its serving thread: the owner's calls
// hand it a task and wait for the task's end. Between tasks the thread answers the
// applications that fetch what we offer.
#include "computer/platform/kde/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "computer/platform/kde/kwin_link.h"
#include "computer/platform/kde/selection_io.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace computer::kde {

namespace {

// The typed text is offered in the one type every toolkit reads: offered in several,
// GTK 3 fetches it twice, in two types, moments apart, and a paste could not be told
// done. The hint keeps clipboard histories (Plasma's among them) from recording it.
const char* const TEXT_TYPES[] = {"text/plain;charset=utf-8"};
const char* const SECRET_HINT = "x-kde-passwordManagerHint";


// Serves content through sources made on one device; shared by the thread and the keeper.
struct Server {
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  struct Source {
    std::shared_ptr<const SelectionContent> content;
    bool typed = false;  // the text offered for a paste, not a restored selection
  };
  std::map<zwlr_data_control_source_v1*, Source> sources;
  zwlr_data_control_source_v1* selection = nullptr;  // our source KWin holds, if any
  std::function<void()> fetched;  // called when the typed text went out whole

  zwlr_data_control_source_v1* offer(std::shared_ptr<const SelectionContent> content,
                                     bool typed);
};

void onSend(void* data, zwlr_data_control_source_v1* source, const char* mime, int32_t fd) {
  Server& server = *static_cast<Server*>(data);
  auto found = server.sources.find(source);
  bool whole = false;
  if (found != server.sources.end()) {
    for (const auto& [type, bytes] : *found->second.content)
      if (type == mime) {
        whole = writeWhole(fd, bytes, std::chrono::seconds(5));
        // The typed text counts as taken once the application has read it all: one
        // that is still reading when the next text is offered would drop it.
        if (whole && found->second.typed) whole = waitDrained(fd, std::chrono::seconds(5));
        break;
      }
  }
  ::close(fd);
  if (whole && found->second.typed && std::string(mime) != SECRET_HINT && server.fetched)
    server.fetched();
}

void onCancelled(void* data, zwlr_data_control_source_v1* source) {
  Server& server = *static_cast<Server*>(data);
  server.sources.erase(source);
  if (server.selection == source) server.selection = nullptr;
  zwlr_data_control_source_v1_destroy(source);
}

const zwlr_data_control_source_v1_listener SOURCE_LISTENER = {onSend, onCancelled};

zwlr_data_control_source_v1* Server::offer(std::shared_ptr<const SelectionContent> content,
                                           bool typed) {
  if (content->empty()) {
    zwlr_data_control_device_v1_set_selection(device, nullptr);
    selection = nullptr;
    return nullptr;
  }
  auto* source = zwlr_data_control_manager_v1_create_data_source(manager);
  zwlr_data_control_source_v1_add_listener(source, &SOURCE_LISTENER, this);
  for (const auto& [type, bytes] : *content) zwlr_data_control_source_v1_offer(source, type.c_str());
  sources[source] = Source{std::move(content), typed};
  zwlr_data_control_device_v1_set_selection(device, source);
  selection = source;
  return source;
}

// The offers KWin announces, with their types, and the one that is the selection now.
struct Offers {
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> types;
  zwlr_data_control_offer_v1* selection = nullptr;

  void drop(zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    types.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }
};

void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* mime) {
  static_cast<Offers*>(data)->types[offer].push_back(mime);
}

const zwlr_data_control_offer_v1_listener OFFER_LISTENER = {onOfferType};

void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Offers*>(data)->types[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, data);
}

void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  Offers& offers = *static_cast<Offers*>(data);
  if (offers.selection != offer) offers.drop(offers.selection);
  offers.selection = offer;
}

void onFinished(void*, zwlr_data_control_device_v1*) {}

void onPrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Offers*>(data)->drop(offer);
}

const zwlr_data_control_device_v1_listener DEVICE_LISTENER = {onDataOffer, onSelection,
                                                              onFinished, onPrimary};

// Binds the manager and a device for the first seat; false when KWin lacks either.
bool bindServer(KwinLink& kwin, Server& server, Offers& offers) {
  const wayland::Global* manager =
      wayland::findGlobal(kwin.link(), zwlr_data_control_manager_v1_interface.name);
  const wayland::Global* seat = wayland::findGlobal(kwin.link(), wl_seat_interface.name);
  if (!manager || !seat) return false;
  server.manager = static_cast<zwlr_data_control_manager_v1*>(
      wayland::bindGlobal(kwin.link(), *manager, &zwlr_data_control_manager_v1_interface, 2));
  auto* wlSeat =
      static_cast<wl_seat*>(wayland::bindGlobal(kwin.link(), *seat, &wl_seat_interface, 1));
  server.device = zwlr_data_control_manager_v1_get_data_device(server.manager, wlSeat);
  zwlr_data_control_device_v1_add_listener(server.device, &DEVICE_LISTENER, &offers);
  bool ok = wayland::roundtrip(kwin.link());
  wl_seat_destroy(wlSeat);
  return ok;
}

// Reads every type of the offer; a type whose owner does not answer in time is left out.
SelectionContent fetchOffer(KwinLink& kwin, Offers& offers, zwlr_data_control_offer_v1* offer,
                            std::chrono::milliseconds patience) {
  SelectionContent content;
  if (!offer) return content;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (const std::string& type : std::vector<std::string>(offers.types[offer])) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) break;
    zwlr_data_control_offer_v1_receive(offer, type.c_str(), ends[1]);
    kwin.send(std::chrono::seconds(1));
    ::close(ends[1]);
    std::optional<std::string> bytes = readWhole(ends[0], deadline);
    ::close(ends[0]);
    if (bytes) content.emplace_back(type, std::move(*bytes));
  }
  return content;
}

// The keeper: a process of its own that offers `content` and serves it until something
// else takes the clipboard or KWin goes. Says "1" on `ready` once KWin holds the offer.
[[noreturn]] void keep(const SelectionContent& content, int ready) {
  std::unique_ptr<KwinLink> kwin = KwinLink::connect();
  Server server;
  Offers offers;
  if (!kwin || !bindServer(*kwin, server, offers)) ::_exit(1);
  server.offer(std::make_shared<const SelectionContent>(content), false);
  wayland::roundtrip(kwin->link());
  (void)!::write(ready, "1", 1);
  ::close(ready);
  while (server.selection && wl_display_dispatch(kwin->display()) >= 0) {
  }
  ::_exit(0);
}

}  // namespace

struct Clipboard::State {
  std::unique_ptr<KwinLink> kwin;
  Server server;
  Offers offers;
  std::shared_ptr<const SelectionContent> saved;  // what restore() offers again
  bool restoredIsOurs = false;  // the selection KWin holds is our restored copy
  // When the saved selection goes back, unless more text comes first: typing in a row
  // saves once and restores once, and toolkits see fewer selection changes.
  std::optional<std::chrono::steady_clock::time_point> restoreAt;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  bool ended = false;    // the thread has returned: tasks run on the caller's thread
  unsigned fetches = 0;  // times the typed text went out whole since it was offered
  int wakeFd = -1;
  std::thread thread;

  void serve();
  void serveUntilStopped();
  void restoreNow();
  // Runs `task` on the serving thread and waits for its end.
  void run(std::function<void()> task);
};

void Clipboard::State::serve() {
  serveUntilStopped();
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    left.swap(tasks);
  }
  for (auto& task : left) task();
}

void Clipboard::State::serveUntilStopped() {
  wl_display* display = kwin->display();
  while (true) {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      now.swap(tasks);
    }
    for (auto& task : now) task();
    if (wl_display_dispatch_pending(display) < 0) return;
    if (wl_display_prepare_read(display) != 0) continue;
    kwin->send(std::chrono::seconds(1));
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int timeout = -1;
    if (restoreAt)
      timeout = int(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             *restoreAt - std::chrono::steady_clock::now())
                                             .count()));
    int ready = ::poll(fds, 2, timeout);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(display) < 0) return;
    } else {
      wl_display_cancel_read(display);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (restoreAt && std::chrono::steady_clock::now() >= *restoreAt) restoreNow();
  }
}

void Clipboard::State::restoreNow() {
  restoreAt.reset();
  server.offer(saved ? saved : std::make_shared<const SelectionContent>(), false);
  restoredIsOurs = true;
  wayland::roundtrip(kwin->link());
  kwin->link().broken = false;
}

void Clipboard::State::run(std::function<void()> task) {
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex);
  if (ended) {
    lock.unlock();
    task();
    return;
  }
  tasks.push_back([&, task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> doneLock(mutex);
    done = true;
    changed.notify_all();
  });
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
  changed.wait(lock, [&] { return done; });
}

std::unique_ptr<Clipboard> Clipboard::open() {
  auto state = std::make_shared<State>();
  state->kwin = KwinLink::connect();
  if (!state->kwin || !bindServer(*state->kwin, state->server, state->offers)) return nullptr;
  state->server.fetched = [s = state.get()] {
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->fetches;
    s->changed.notify_all();
  };
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) return nullptr;
  state->thread = std::thread([s = state.get()] { s->serve(); });
  std::unique_ptr<Clipboard> clipboard(new Clipboard);
  clipboard->state_ = std::move(state);
  return clipboard;
}

Clipboard::~Clipboard() {
  State& s = *state_;
  std::shared_ptr<const SelectionContent> handOver;
  s.run([&] {
    if (s.restoreAt) s.restoreNow();
    if (s.restoredIsOurs && s.server.selection && s.saved && !s.saved->empty()) handOver = s.saved;
  });
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  uint64_t one = 1;
  (void)!::write(s.wakeFd, &one, sizeof one);
  s.thread.join();
  if (handOver) {
    // Two forks, so that the keeper is nobody's child to wait for; the helper goes on
    // only once the keeper holds the clipboard, which then never empties.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      pid_t child = ::fork();
      if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        int devnull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
        ::close(ends[0]);
        for (int fd = 3; fd < 1024; ++fd)
          if (fd != ends[1]) ::close(fd);
        keep(*handOver, ends[1]);
      }
      ::close(ends[1]);
      if (child > 0) ::waitpid(child, nullptr, 0);
      pollfd pfd{ends[0], POLLIN, 0};
      ::poll(&pfd, 1, 2000);
      ::close(ends[0]);
    }
  }
  for (auto& [source, unused] : s.server.sources) zwlr_data_control_source_v1_destroy(source);
  s.server.sources.clear();
  for (auto& [offer, unused] : s.offers.types) zwlr_data_control_offer_v1_destroy(offer);
  s.offers.types.clear();
  if (s.server.device) zwlr_data_control_device_v1_destroy(s.server.device);
  if (s.server.manager) zwlr_data_control_manager_v1_destroy(s.server.manager);
  s.kwin.reset();
  ::close(s.wakeFd);
}

bool Clipboard::offer(const std::string& text, std::chrono::milliseconds patience) {
  State& s = *state_;
  bool taken = false;
  s.run([&] {
    wayland::roundtrip(s.kwin->link());  // the selection as KWin has it now
    if (s.restoreAt)
      s.restoreAt.reset();  // still typing: the saved selection stays the one to restore
    else if (!(s.restoredIsOurs && s.server.selection))
      s.saved = std::make_shared<const SelectionContent>(
          fetchOffer(*s.kwin, s.offers, s.offers.selection, patience));
    auto content = std::make_shared<SelectionContent>();
    for (const char* type : TEXT_TYPES) content->emplace_back(type, text);
    content->emplace_back(SECRET_HINT, "secret");
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.fetches = 0;
    }
    s.restoredIsOurs = false;
    s.server.offer(std::move(content), true);
    taken = wayland::roundtrip(s.kwin->link()) && s.server.selection;
    s.kwin->link().broken = false;
  });
  return taken;
}

bool Clipboard::waitFetched(std::chrono::milliseconds patience,
                            std::chrono::milliseconds quiet) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.changed.wait_for(lock, patience, [&] { return s.fetches > 0; })) return false;
  // An application may still be busy with the text it fetched, or fetch it again: the
  // text stays offered until the fetching has been quiet for a while.
  while (true) {
    unsigned seen = s.fetches;
    if (!s.changed.wait_for(lock, quiet, [&] { return s.fetches != seen; })) return true;
  }
}

void Clipboard::restore() {
  state_->run([s = state_.get()] { s->restoreNow(); });
}

void Clipboard::restoreSoon(std::chrono::milliseconds delay) {
  state_->run([s = state_.get(), delay] {
    s->restoreAt = std::chrono::steady_clock::now() + delay;
  });
}

SelectionContent Clipboard::current(std::chrono::milliseconds patience) {
  State& s = *state_;
  SelectionContent content;
  s.run([&] {
    if (s.restoreAt) s.restoreNow();
    wayland::roundtrip(s.kwin->link());
    s.kwin->link().broken = false;
    auto ours = s.server.sources.find(s.server.selection);
    if (ours != s.server.sources.end()) content = *ours->second.content;
    else content = fetchOffer(*s.kwin, s.offers, s.offers.selection, patience);
  });
  return content;
}

}  // namespace computer::kde
