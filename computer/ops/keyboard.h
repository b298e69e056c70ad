// SPDX-License-Identifier: MIT
// Keyboard input: typed text in chunks of user-perceived characters, key chords with
// modifier flags, and the "key" op. Main thread only; the request is borrowed for the
// call, every event is made and dropped within it.
#pragma once

#include <string>
#include <vector>

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

// The text cut into chunks of at most `runCharacters` extended grapheme clusters (0:
// one chunk of the whole text), as UTF-16.
std::vector<std::u16string> textChunks(const std::string& utf8, size_t runCharacters = 20);

// Posts each chunk of the backend's run length as one text event, pausing 6 ms after
// each. Raises HelperError "could not create a key event" (earlier chunks stay).
void typeText(platform::Backend& backend, const std::string& text);

// Parses the chord ("cmd+shift+t") and posts one key press with the modifier flags.
// Raises HelperError with the message for an empty chord, an unknown modifier or key,
// or an event that cannot be made; nothing is posted then.
void pressChord(platform::Backend& backend, const std::string& chord);

// The "key" op: accessibility gate, secure input, action; HelperError passes through.
void keyOp(platform::Backend& backend, const Json& request, const RequestId& id);

}  // namespace computer
