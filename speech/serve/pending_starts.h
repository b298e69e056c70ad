// Starts that passed their checks and wait for the permission answers, in the order read;
// a "stop" or "cancel" read meanwhile applies to them. Main thread only; the caller owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "speech/session.h"

namespace speech {

struct PendingStart {
  uint64_t ticket = 0;  // numbered by the command reader, in the order read
  std::string locale;
  std::optional<bool> granted;  // the permission answer, once it has come
  bool stopAfter = false;       // a "stop" was read after this start
};

struct PendingStarts {
  std::deque<PendingStart> waiting;  // oldest first
};

// A start was read and passed its checks; it now waits for its permission answer.
void startRead(PendingStarts& pending, uint64_t ticket, const std::string& locale);

// The permission answer of a start came. Starts begin in the order read, each once every
// earlier one has been answered; a start withdrawn by a cancel is forgotten. A refused
// start begins nothing (its error has been written); a stop read after it still stops
// whatever runs.
void startAnswered(PendingStarts& pending, SpeechSession& session, uint64_t ticket,
                   bool granted);

// "stop": with starts waiting it applies to the latest of them, which stops as soon as
// it has begun (a run that ends at once: "ready", then "final" and "stopped"); otherwise
// it stops the session's run.
void stopRead(PendingStarts& pending, SpeechSession& session);

// "cancel" (and the end of input): every waiting start is withdrawn, so no microphone
// opens and no "ready" follows; then the session cancels and writes "stopped".
void cancelRead(PendingStarts& pending, SpeechSession& session);

}  // namespace speech
