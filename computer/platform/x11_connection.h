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

// Error trapping around a group of requests: trapErrors() syncs and starts recording,
// trappedError() syncs again and returns the first error code since (Success when none).
void trapErrors(Display* display);
int trappedError(Display* display);

}  // namespace computer::x11
