// SPDX-License-Identifier: MIT
// The clipboard route for text that no key of the layout types: the selection is saved
// with every type it offers, the text is offered in its place for one paste, and the
// saved content is offered again afterwards and served for as long as nobody replaces
// it (KWin keeps no copy of its own). One thread of its own owns a connection to KWin
// and every selection source; the owner's thread calls the methods, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace computer::kde {

// A selection's content: each type it was offered in, with its bytes, in offering order.
using SelectionContent = std::vector<std::pair<std::string, std::string>>;

class Clipboard {
 public:
  // Connects to KWin; null when it offers no data-control manager or no seat.
  static std::unique_ptr<Clipboard> open();
  // Stops serving. A restored selection that is still ours is handed to a small keeper
  // process that serves it until something else takes the clipboard, so that the user's
  // clipboard does not empty when the helper exits.
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Saves the current selection (what the owner sends within `patience`) and offers
  // `text` (UTF-8) in its place. False when KWin did not take the new selection.
  bool offer(const std::string& text, std::chrono::milliseconds patience);
  // Waits until an application has fetched the offered text whole, then until no fetch
  // came for `quiet`; false when none came within `patience`.
  bool waitFetched(std::chrono::milliseconds patience, std::chrono::milliseconds quiet);
  // Offers the saved selection again (or none, when there was none before), and serves it.
  void restore();
  // The same after `delay`, unless more text is offered first (which then keeps the same
  // saved selection to restore).
  void restoreSoon(std::chrono::milliseconds delay);

  // The selection as offered now (a pending restore done first), fetched through our own connection; for tests and the
  // benchmark. Empty when there is none.
  SelectionContent current(std::chrono::milliseconds patience);

  struct State;  // the serving thread's state, shared with it

 private:
  Clipboard() = default;
  std::shared_ptr<State> state_;
};

}  // namespace computer::kde
