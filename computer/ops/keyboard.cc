// SPDX-License-Identifier: MIT
#include "computer/ops/keyboard.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "computer/ops/grants.h"
#include "computer/platform/helper_error.h"
#include "computer/ops/key_tables.h"
#include "computer/platform/backend.h"
#include "computer/serve/request_fields.h"

namespace computer {

namespace {

constexpr uint32_t CHUNK_PAUSE_MICROS = 6000;

// The full Unicode lower-case form (root locale): "İ" becomes two code points.
std::string lowerCase(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> chordPieces(const std::string& lowered) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= lowered.size()) {
    size_t plus = lowered.find('+', start);
    if (plus == std::string::npos) plus = lowered.size();
    if (plus > start) pieces.push_back(lowered.substr(start, plus - start));
    start = plus + 1;
  }
  return pieces;
}

// Makes a key-down/key-up pair or raises; the down event is dropped when the up fails.
std::pair<platform::KeyEvent, platform::KeyEvent> keyPair(platform::Backend& backend,
                                                          uint16_t code) {
  auto down = backend.makeKeyEvent(code, true);
  if (!down) throw HelperError::bad("could not create a key event");
  auto up = backend.makeKeyEvent(code, false);
  if (!up) throw HelperError::bad("could not create a key event");
  return {std::move(*down), std::move(*up)};
}

}  // namespace

std::vector<std::u16string> textChunks(const std::string& utf8, size_t runCharacters) {
  std::vector<std::u16string> chunks;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  if (text.isEmpty()) return chunks;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) throw HelperError::bad("could not split the text");
  it->setText(text);
  int32_t start = it->first();
  size_t count = 0;
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
    ++count;
    if ((runCharacters == 0 || count < runCharacters) && end < text.length()) continue;
    chunks.emplace_back(reinterpret_cast<const char16_t*>(text.getBuffer()) + start,
                        static_cast<size_t>(end - start));
    start = end;
    count = 0;
  }
  return chunks;
}

void typeText(platform::Backend& backend, const std::string& text) {
  for (std::u16string& chunk : textChunks(text, backend.textRunCharacters())) {
    auto event = backend.makeTextEvent(std::move(chunk));
    if (!event) throw HelperError::bad("could not create a key event");
    backend.postEvent(*event);
    backend.pause(CHUNK_PAUSE_MICROS);
  }
}

void pressChord(platform::Backend& backend, const std::string& chord) {
  std::vector<std::string> pieces = chordPieces(lowerCase(chord));
  if (pieces.empty()) throw HelperError::bad("empty key combination");

  uint64_t flags = 0;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto mask = modifierMask(pieces[i]);
    if (!mask)
      throw HelperError::bad("unknown modifier \"" + pieces[i] + "\" in \"" + chord + "\"");
    flags |= *mask;
  }

  const std::string& key = pieces.back();
  auto code = lookupKey(KEYCODES, key);
  if (!code) code = lookupKey(CHORD_KEYCODES, key);
  if (!code) throw HelperError::bad("unknown key \"" + key + "\" in \"" + chord + "\"");

  auto [down, up] = keyPair(backend, *code);
  down.flags = flags;
  up.flags = flags;
  backend.postEvent(down);
  backend.postEvent(up);
}

void keyOp(platform::Backend& backend, const Json& request, const RequestId& id) {
  if (!inputGranted(backend, false)) {
    fail(id, "Accessibility permission has not been granted to Kestrovan.");
    return;
  }
  if (secureInputActive(backend)) {
    fail(id,
         "A password field has secure input active; the system discards synthesized "
         "keystrokes.");
    return;
  }
  std::string action = stringField(request, "action").value_or("");
  if (action == "type") {
    typeText(backend, stringField(request, "text").value_or(""));
  } else if (action == "press") {
    pressChord(backend, stringField(request, "keys").value_or(""));
  } else {
    fail(id, "unknown key action");
    return;
  }
  ok(id);
}

}  // namespace computer
