#include "speech/serve/failure.h"

namespace speech {

Failure badCommand(const std::string& cmd) {
  return {"bad-command", "Unknown command " + cmd + "."};
}

Failure noRecognizer(const std::string& locale) {
  return {"no-recognizer", "No speech recognizer for locale " + locale + "."};
}

Failure recognizerUnavailable() {
  return {"recognizer-unavailable", "The speech recognizer is not available right now."};
}

Failure noOnDevice(const std::string& locale) {
  return {"no-on-device", "On-device recognition has no assets for " + locale +
                              ". Enable Dictation in System Settings to download them."};
}

Failure notAuthorized() {
  return {"not-authorized", "Speech recognition permission was not granted."};
}

Failure noMicPermission() {
  return {"no-mic-permission", "Microphone permission was not granted."};
}

Failure noInput() { return {"no-input", "No audio input device is available."}; }

Failure engineFailed(const std::string& description) {
  return {"engine-failed", description};
}

Failure recognitionFailed(const std::string& description) {
  return {"recognition-failed", description};
}

}  // namespace speech
