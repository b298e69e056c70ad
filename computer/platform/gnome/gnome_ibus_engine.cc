// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_ibus_engine.h"

#include <ibus.h>

namespace computer::gnome {

namespace {

using Clock = std::chrono::steady_clock;

// Makes the engine's context the thread's default while IBus objects are made and
// called, so that their replies, signals and incoming calls are delivered by its pump.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* c) : c_(c) { g_main_context_push_thread_default(c_); }
  ~ContextScope() { g_main_context_pop_thread_default(c_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* c_;
};

// The answer of one asynchronous IBus call, filled by its callback.
struct Reply {
  bool done = false;
  bool ok = false;
  std::string engine;
};

int millis(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

}  // namespace

const char* IbusTextEngine::engineName() { return "kestrovan-typing"; }

IbusTextEngine::IbusTextEngine() : context_(g_main_context_new()) {}

std::unique_ptr<IbusTextEngine> IbusTextEngine::connect(std::chrono::milliseconds timeout) {
  std::unique_ptr<IbusTextEngine> e(new IbusTextEngine);
  ContextScope scope(e->context_);
  ibus_init();
  const char* address = ibus_get_address();
  if (!address) return nullptr;
  std::string where = address;
  e->bus_ = ibus_bus_new();
  if (!e->bus_ || !ibus_bus_is_connected(e->bus_)) return nullptr;
  // The daemon going away must not end the helper.
  g_dbus_connection_set_exit_on_close(ibus_bus_get_connection(e->bus_), FALSE);
  e->watcher_ = std::make_unique<IbusEngineWatcher>(where);
  if (!e->watcher_->started()) return nullptr;
  // Registering is what makes the daemon drop the global engine when the helper ends,
  // used or not: the watcher knows the user's engine before that.
  e->userEngine_ = e->currentGlobal(timeout);
  if (!e->userEngine_.empty()) e->watcher_->remember(e->userEngine_);
  if (!e->registerEngine(timeout)) return nullptr;
  return e;
}

IbusTextEngine::~IbusTextEngine() {
  {
    ContextScope scope(context_);
    if (bus_ && ibus_bus_is_connected(bus_)) deactivate();
    if (factory_) {
      ibus_object_destroy(IBUS_OBJECT(factory_));
      g_object_unref(factory_);
    }
    if (bus_) {
      ibus_object_destroy(IBUS_OBJECT(bus_));
      g_object_unref(bus_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  // Closing the socket lets the watcher put the user's engine back once the daemon has
  // seen the connection go.
  watcher_.reset();
  g_main_context_unref(context_);
}

bool IbusTextEngine::registerEngine(std::chrono::milliseconds timeout) {
  factory_ = ibus_factory_new(ibus_bus_get_connection(bus_));
  g_object_ref_sink(factory_);
  g_signal_connect(factory_, "create-engine", G_CALLBACK(onCreateEngine), this);

  IBusComponent* component = ibus_component_new_varargs(
      "name", "org.kestrovan.Typing", "description", "Types text for kestrovan-computer",
      "version", "1", "license", "", "author", "", "homepage", "", "command-line", "",
      "textdomain", "", nullptr);
  IBusEngineDesc* desc = ibus_engine_desc_new_varargs(
      "name", engineName(), "longname", "Kestrovan typing", "description",
      "Types text for kestrovan-computer", "language", "other", "license", "", "author", "",
      "icon", "", "layout", "default", "rank", 0, nullptr);
  ibus_component_add_engine(component, desc);

  Reply reply;
  ibus_bus_register_component_async(
      bus_, component, millis(timeout), nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->ok = ibus_bus_register_component_async_finish(IBUS_BUS(bus), result, nullptr);
        r->done = true;
      },
      &reply);
  pumpUntil([&] { return reply.done; }, timeout + std::chrono::milliseconds(100));
  g_object_unref(component);
  return reply.done && reply.ok;
}

bool IbusTextEngine::setGlobal(const std::string& name, std::chrono::milliseconds timeout) {
  Reply reply;
  ibus_bus_set_global_engine_async(
      bus_, name.c_str(), millis(timeout), nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        r->ok = ibus_bus_set_global_engine_async_finish(IBUS_BUS(bus), result, nullptr);
        r->done = true;
      },
      &reply);
  // The daemon asks the factory for an engine before it answers: the pump serves that.
  pumpUntil([&] { return reply.done; }, timeout + std::chrono::milliseconds(100));
  return reply.done && reply.ok;
}

std::string IbusTextEngine::currentGlobal(std::chrono::milliseconds timeout) {
  Reply reply;
  ibus_bus_get_global_engine_async(
      bus_, millis(timeout), nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Reply*>(data);
        IBusEngineDesc* desc =
            ibus_bus_get_global_engine_async_finish(IBUS_BUS(bus), result, nullptr);
        if (desc) {
          r->engine = ibus_engine_desc_get_name(desc);
          g_object_unref(desc);
        }
        r->ok = true;
        r->done = true;
      },
      &reply);
  pumpUntil([&] { return reply.done; }, timeout + std::chrono::milliseconds(100));
  return reply.engine;
}

bool IbusTextEngine::activate(std::chrono::milliseconds timeout) {
  ContextScope scope(context_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  if (!ibus_bus_is_connected(bus_)) return active_ = false;
  // Still the global engine with an input context's focus: nothing to ask the daemon
  // (the texts of one request activate it once).
  if (active_ && focused_) return true;
  std::string current = currentGlobal(timeout);
  if (current == engineName() && active_) return true;
  if (current != engineName()) {
    userEngine_ = current;
    if (!current.empty()) watcher_->remember(current);
  }
  active_ = setGlobal(engineName(), timeout);
  // The daemon focuses the new engine for the focused input context around its answer;
  // a client that uses no IBus has none, and costs this wait.
  if (active_) pumpUntil([&] { return focused_ != nullptr; }, FOCUS_WAIT);
  return active_;
}

void IbusTextEngine::deactivate(std::chrono::milliseconds timeout) {
  if (!active_) return;
  ContextScope scope(context_);
  active_ = false;
  if (!userEngine_.empty()) setGlobal(userEngine_, timeout);
  focused_ = nullptr;
}

bool IbusTextEngine::focused() {
  ContextScope scope(context_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  return focused_ != nullptr;
}

IbusTextEngine::Commit IbusTextEngine::commit(const std::string& utf8,
                                              const std::function<void()>& sendTrigger,
                                              std::chrono::milliseconds wait) {
  ContextScope scope(context_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  if (!active_) return Commit::NotReached;
  // Under load the daemon focuses the engine for the focused context later than its
  // answer to the switch: a client that uses IBus gets up to `wait` for it.
  if (!focused_) pumpUntil([&] { return focused_ != nullptr; }, wait);
  if (!focused_) return Commit::NotReached;
  armed_ = utf8;
  isArmed_ = true;
  committed_ = false;
  sendTrigger();
  uint64_t updates = surroundingUpdates_;
  pumpUntil([&] { return committed_; }, wait);
  // A client that reports its text takes the next commit only once it has taken this
  // one (a commit that overtakes its update is dropped): until it reports again.
  taken_ = committed_ && surroundingKnown_ &&
           pumpUntil([&] { return surroundingUpdates_ > updates; }, wait);
  isArmed_ = false;
  armed_.clear();
  return committed_ ? Commit::Done : Commit::NotReached;
}

bool IbusTextEngine::pumpUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  ContextScope scope(context_);
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    GSource* wake = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(wake, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

IBusEngine* IbusTextEngine::onCreateEngine(IBusFactory*, const char* name, void* self) {
  auto* t = static_cast<IbusTextEngine*>(self);
  std::string path = "/org/freedesktop/IBus/Engine/Kestrovan" + std::to_string(++t->engineSerial_);
  IBusEngine* engine = ibus_engine_new(name, path.c_str(), ibus_bus_get_connection(t->bus_));
  g_signal_connect(engine, "process-key-event", G_CALLBACK(onKey), t);
  g_signal_connect(engine, "focus-in", G_CALLBACK(onFocusIn), t);
  g_signal_connect(engine, "focus-out", G_CALLBACK(onFocusOut), t);
  g_signal_connect(engine, "disable", G_CALLBACK(onFocusOut), t);
  g_signal_connect(engine, "destroy", G_CALLBACK(onDestroy), t);
  g_signal_connect(engine, "set-surrounding-text", G_CALLBACK(onSurrounding), t);
  return engine;
}

int IbusTextEngine::onKey(IBusEngine* engine, unsigned keyval, unsigned, unsigned state,
                          void* self) {
  auto* t = static_cast<IbusTextEngine*>(self);
  ++t->keysSeen_;
  if (keyval != IBUS_TRIGGER_KEYSYM) return FALSE;
  bool release = state & IBUS_RELEASE_MASK;
  if (!release && t->isArmed_) {
    // Committed from inside the key handler: the daemon hands it to the client with the
    // answer to this key, not at some later key.
    ibus_engine_commit_text(engine, ibus_text_new_from_string(t->armed_.c_str()));
    t->isArmed_ = false;
    t->committed_ = true;
    t->swallowRelease_ = true;
    return TRUE;
  }
  if (release && t->swallowRelease_) {
    t->swallowRelease_ = false;
    return TRUE;
  }
  return FALSE;
}

void IbusTextEngine::onFocusIn(IBusEngine* engine, void* self) {
  auto* t = static_cast<IbusTextEngine*>(self);
  t->focused_ = engine;
  t->surroundingKnown_ = false;
  // Asks the daemon to pass the client's surrounding text on from now on.
  IBusText* text = nullptr;
  guint cursor = 0, anchor = 0;
  ibus_engine_get_surrounding_text(engine, &text, &cursor, &anchor);
}

void IbusTextEngine::onSurrounding(IBusEngine* engine, void*, unsigned, unsigned, void* self) {
  auto* t = static_cast<IbusTextEngine*>(self);
  if (t->focused_ != engine) return;
  ++t->surroundingUpdates_;
  t->surroundingKnown_ = true;
}

void IbusTextEngine::onFocusOut(IBusEngine* engine, void* self) {
  auto* t = static_cast<IbusTextEngine*>(self);
  if (t->focused_ == engine) t->focused_ = nullptr;
}

void IbusTextEngine::onDestroy(IBusEngine* engine, void* self) { onFocusOut(engine, self); }

}  // namespace computer::gnome
