// One X connection per request for the X11 backend, and the trapping of X errors so
// that none ends the process. Main thread only; the caller owns the connection and it
// closes when the handle is dropped.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace computer::x11 {

struct CloseDisplay {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, CloseDisplay>;

// Opens the display named by $DISPLAY; null when it is unset or the server cannot be
// reached. X protocol errors on the connection are recorded, never fatal.
Connection openConnection();

// Records X protocol errors raised while it lives (after an XSync at both ends), so a
// caller can tell whether the requests it made failed.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Syncs with the server and returns the first error code seen since the trap was
  // set (Success when none).
  int sync();

 private:
  Display* display_;
};

}  // namespace computer::x11
