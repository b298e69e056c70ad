// SPDX-License-Identifier: MIT
// An input-method engine of the helper's own, registered with the session's ibus-daemon
// at run time, that commits whole runs of text on a trigger key. Main thread only; the
// object owns its IBus connection, engines, private main context and watcher process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "computer/platform/gnome/gnome_ibus_watcher.h"

typedef struct _GMainContext GMainContext;
typedef struct _IBusBus IBusBus;
typedef struct _IBusFactory IBusFactory;
typedef struct _IBusEngine IBusEngine;

namespace computer::gnome {

// The key that asks the engine for the armed text: left Shift, which every layout has
// and which does nothing on its own in a client that the engine does not reach.
inline constexpr unsigned IBUS_TRIGGER_EVDEV = 42;     // KEY_LEFTSHIFT
inline constexpr unsigned IBUS_TRIGGER_KEYSYM = 0xffe1;  // Shift_L

class IbusTextEngine {
 public:
  // Connects to the daemon (IBUS_ADDRESS, or the address file of the display), registers
  // the engine and starts the watcher that restores the user's engine after the helper
  // ends. nullptr when no daemon answers or the engine cannot be registered.
  static std::unique_ptr<IbusTextEngine> connect(std::chrono::milliseconds timeout =
                                                     std::chrono::milliseconds(1000));
  // Gives the user's engine back. The connection closes with the object: the watcher
  // sets the engine again once the daemon has dropped it.
  ~IbusTextEngine();
  IbusTextEngine(const IbusTextEngine&) = delete;
  IbusTextEngine& operator=(const IbusTextEngine&) = delete;

  // The global engine the user had when the engine was last activated ("" for none).
  const std::string& userEngine() const { return userEngine_; }
  static const char* engineName();

  // Makes the engine the global one (a no-op when it is). False when the daemon refuses
  // or is gone.
  bool activate(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  // Gives the global engine back to the user's (a no-op when it is not active).
  void deactivate(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  bool active() const { return active_; }

  enum class Commit {
    Done,        // the engine saw the trigger and committed the text from its key handler
    NotReached,  // no input context has the engine's focus, or the trigger never came
  };
  // Waits up to `wait` for an input context to focus the engine, arms `utf8`, runs
  // `sendTrigger` (which presses and releases the trigger key) and waits up to `wait`
  // for the engine to see it; the trigger is swallowed. Once this
  // returns, a late trigger commits nothing.
  Commit commit(const std::string& utf8, const std::function<void()>& sendTrigger,
                std::chrono::milliseconds wait = std::chrono::milliseconds(100));

  // Whether the client reported its text again after the last commit: it has taken it,
  // and every key before it has been handled.
  bool lastCommitTaken() const { return taken_; }

  // Whether an engine instance has an input context's focus now.
  bool focused();
  // How many key events the engine's instances have been offered (for ordering waits).
  uint64_t keysSeen() const { return keysSeen_; }
  // Runs the private context until `done` or the deadline; whether `done` came true.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  IbusTextEngine();
  static constexpr std::chrono::milliseconds FOCUS_WAIT{50};
  bool registerEngine(std::chrono::milliseconds timeout);
  bool setGlobal(const std::string& name, std::chrono::milliseconds timeout);
  std::string currentGlobal(std::chrono::milliseconds timeout);

  static IBusEngine* onCreateEngine(IBusFactory*, const char* name, void* self);
  static int onKey(IBusEngine*, unsigned keyval, unsigned keycode, unsigned state, void* self);
  static void onFocusIn(IBusEngine*, void* self);
  static void onFocusOut(IBusEngine*, void* self);
  static void onDestroy(IBusEngine*, void* self);
  static void onSurrounding(IBusEngine*, void* text, unsigned cursor, unsigned anchor,
                            void* self);

  GMainContext* context_ = nullptr;
  IBusBus* bus_ = nullptr;
  IBusFactory* factory_ = nullptr;
  IBusEngine* focused_ = nullptr;  // not owned: the factory owns its engines
  unsigned engineSerial_ = 0;
  std::unique_ptr<IbusEngineWatcher> watcher_;
  std::string userEngine_;
  bool active_ = false;

  std::string armed_;
  bool isArmed_ = false;
  bool committed_ = false;
  bool swallowRelease_ = false;
  uint64_t keysSeen_ = 0;
  // Surrounding-text updates the focused client sent through the daemon: a client that
  // sends them has taken a commit once its next update comes.
  uint64_t surroundingUpdates_ = 0;
  bool surroundingKnown_ = false;
  bool taken_ = false;
};

}  // namespace computer::gnome
