// SPDX-License-Identifier: MIT
// Types a text exactly into whatever has the keyboard focus on GNOME: the helper's IBus
// engine where it reaches the client, else keysyms for what the layout has and the
// clipboard with a paste chord for the rest, and a HelperError where nothing reaches. Main thread
// only; borrows the routes it is given (any but the input may be absent).
#pragma once

#include <chrono>
#include <string>

#include "computer/platform/gnome/gnome_clipboard.h"
#include "computer/platform/gnome/gnome_ibus_engine.h"
#include "computer/platform/gnome/gnome_input_layout.h"
#include "computer/platform/gnome/gnome_input_remote.h"

namespace computer::gnome {

// Which way each engine run went, for tests and benchmarks.
struct TypingReport {
  int keysymRuns = 0;
  int engineRuns = 0;
  int clipboardRuns = 0;
  bool engineMissed = false;  // the engine was tried and did not reach the client
};

struct TypingOptions {
  // How long the engine may take to see its trigger before the client is taken not to
  // use IBus.
  std::chrono::milliseconds engineWait{100};
  // How long a client may take to ask for the clipboard after the paste chord.
  std::chrono::milliseconds pasteWait{1500};
  // Tests and benchmarks turn single routes off.
  bool useEngine = true;
  bool useClipboard = true;
  // The engine stays the global one when typing returns, for a caller typing several
  // texts in a row; the caller gives the user's engine back (IbusTextEngine::deactivate).
  bool keepEngine = false;
};

class GnomeTypist {
 public:
  GnomeTypist(RemoteInput& input, LayoutReader* layout, IbusTextEngine* engine,
              RemoteClipboard* clipboard, TypingOptions options = {});

  // Types `text`; throws HelperError when a part of it can reach the focused client by
  // no route (what came before that part has been typed). The user's input method
  // engine (unless keepEngine) and clipboard are theirs again on return, however it
  // returns.
  TypingReport type(const std::u16string& text);

  // Pastes `utf8` whole through the clipboard and puts the user's content back; whether
  // the focused client asked for it. (The clipboard route of type(), open to benchmarks.)
  bool paste(const std::string& utf8);

 private:
  TypingReport finish(const TypingReport& report);
  void typeKeysyms(const std::vector<uint32_t>& keysyms);
  bool typeThroughEngine(const std::string& utf8);

  RemoteInput& input_;
  LayoutReader* layout_;
  IbusTextEngine* engine_;
  RemoteClipboard* clipboard_;
  TypingOptions options_;
};

// UTF-8 text as the UTF-16 units the typist takes (empty when it is not UTF-8).
std::u16string utf16Of(const std::string& utf8);

}  // namespace computer::gnome
