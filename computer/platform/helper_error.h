// HelperError: the computer helper's one error type, raised by the keyboard functions
// and turned by the dispatcher into a failure response carrying its text unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace computer {

// The error has one case, `bad`, with a message meant for the host application.
class HelperError : public std::runtime_error {
 public:
  enum class Case { bad };

  static HelperError bad(std::string message) { return HelperError(std::move(message)); }

  Case kind() const { return Case::bad; }

  // The whole text, NUL characters included (what() stops at the first one).
  const std::string& message() const { return message_; }

 private:
  explicit HelperError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}

  std::string message_;
};

}  // namespace computer
