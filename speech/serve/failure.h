// The speech helper's failures: an error code and its message, as written in an "error"
// event. Constant texts and message builders only; any thread.
#pragma once

#include <string>

namespace speech {

struct Failure {
  std::string code;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// Locale and command values are inserted exactly as received, without quotes.
Failure badCommand(const std::string& cmd);
Failure noRecognizer(const std::string& locale);
Failure recognizerUnavailable();
Failure noOnDevice(const std::string& locale);
Failure notAuthorized();
Failure noMicPermission();
Failure noInput();
Failure engineFailed(const std::string& description);
Failure recognitionFailed(const std::string& description);

}  // namespace speech
