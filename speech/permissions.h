// SPDX-License-Identifier: MIT
// Asks for speech-recognition and then microphone permission before a run. Returns at
// once; the completion runs later, exactly once, on a thread of the permission services.
#pragma once

#include <functional>

namespace speech {

// Asks both questions in order (the microphone only when recognition is authorized).
// Before a false completion exactly one error event has been written; before a true
// one, none.
void ensureAuthorized(std::function<void(bool granted)> completion);

}  // namespace speech
