#include "speech/serve/pending_starts.h"

#include <algorithm>

namespace speech {

void startRead(PendingStarts& pending, uint64_t ticket, const std::string& locale) {
  pending.waiting.push_back(PendingStart{ticket, locale, std::nullopt, false});
}

void startAnswered(PendingStarts& pending, SpeechSession& session, uint64_t ticket,
                   bool granted) {
  auto it = std::find_if(pending.waiting.begin(), pending.waiting.end(),
                         [&](const PendingStart& start) { return start.ticket == ticket; });
  if (it == pending.waiting.end()) return;  // withdrawn by a cancel
  it->granted = granted;
  // Answers may come in any order; runs begin in the order the starts were read.
  while (!pending.waiting.empty() && pending.waiting.front().granted) {
    PendingStart start = std::move(pending.waiting.front());
    pending.waiting.pop_front();
    if (*start.granted) session.start(start.locale);
    // A refused start leaves the run before it going, so the stop read after it applies
    // to that run: a stop is never lost.
    if (start.stopAfter) session.stop();
  }
}

void stopRead(PendingStarts& pending, SpeechSession& session) {
  if (!pending.waiting.empty()) {
    pending.waiting.back().stopAfter = true;
    return;
  }
  session.stop();
}

void cancelRead(PendingStarts& pending, SpeechSession& session) {
  pending.waiting.clear();
  session.cancel();
}

}  // namespace speech
