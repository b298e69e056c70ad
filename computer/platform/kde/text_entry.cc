// SPDX-License-Identifier: MIT
#include "computer/platform/kde/text_entry.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <thread>

#include "computer/platform/helper_error.h"
#include "computer/platform/typed_text.h"

namespace computer::kde {

namespace {

// Keys pressed between two flushes: KWin reads as we write, and the client library's
// own buffer stays far from full.
constexpr size_t STROKES_PER_FLUSH = 32;

// Text typed in pieces (the keyboard op sends long text in short runs) is pasted piece by
// piece: the saved selection goes back once the pieces stop coming.
constexpr std::chrono::milliseconds RESTORE_DELAY{150};

// The least time the text stays offered after it was fetched, and the most it waits
// besides, as long again as the application took to fetch it.
constexpr std::chrono::milliseconds FETCH_QUIET{25};
constexpr std::chrono::milliseconds MAX_EXTRA_QUIET{1000};

}  // namespace

std::optional<std::vector<Stroke>> strokesFor(const std::vector<char32_t>& text,
                                              const LayoutKeys& keys) {
  std::vector<Stroke> strokes;
  strokes.reserve(text.size());
  for (char32_t point : text) {
    std::optional<Stroke> stroke = keys.strokeFor(point);
    if (!stroke) return std::nullopt;
    strokes.push_back(std::move(*stroke));
  }
  return strokes;
}

std::string utf8Of(const std::vector<char32_t>& text) {
  std::string out;
  for (char32_t c : text) platform::appendUtf8(out, c);
  return out;
}

bool typeStrokes(FakeInput& input, const std::vector<Stroke>& strokes) {
  for (size_t i = 0; i < strokes.size(); ++i) {
    const Stroke& s = strokes[i];
    for (uint32_t m : s.modifiers) input.key(m, true);
    input.key(s.key, true);
    input.key(s.key, false);
    for (auto m = s.modifiers.rbegin(); m != s.modifiers.rend(); ++m) input.key(*m, false);
    if ((i + 1) % STROKES_PER_FLUSH == 0 && !input.link().send(std::chrono::seconds(3)))
      return false;
  }
  return input.settle();
}

void pasteText(FakeInput& input, Clipboard& clipboard, const LayoutKeys& keys,
               const std::string& utf8, bool terminal) {
  if (!clipboard.offer(utf8, std::chrono::milliseconds(1000)))
    throw HelperError::bad("the clipboard could not carry the text to type");
  Stroke chord;
  chord.key = keys.keyOfKeysym(XKB_KEY_v).value_or(KEY_V);
  chord.modifiers.push_back(keys.controlKey().value_or(KEY_LEFTCTRL));
  if (terminal) chord.modifiers.push_back(keys.shiftKey().value_or(KEY_LEFTSHIFT));
  const auto pressed = std::chrono::steady_clock::now();
  bool sent = typeStrokes(input, {chord});
  // GTK 3 drops text it is still taking in when the clipboard changes under it, and
  // nothing tells when it is done: the text stays offered for a while after the fetch,
  // longer the slower the application was to fetch it.
  bool fetched = sent && clipboard.waitFetched(FETCH_PATIENCE, FETCH_QUIET);
  if (fetched) {
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - pressed);
    std::this_thread::sleep_for(std::min(took, MAX_EXTRA_QUIET));
  }
  if (fetched) {
    clipboard.restoreSoon(RESTORE_DELAY);
    return;
  }
  clipboard.restore();
    throw HelperError::bad(
        "the text was not typed: no application took it from the clipboard after the "
        "paste keys");
}

}  // namespace computer::kde
