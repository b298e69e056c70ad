// Synthetic pointer input on X11 through the XTEST extension, and the buttons it holds.
// Main thread only; the backend owns its Pointer and borrows it to each call.
#pragma once

#include <X11/Xlib.h>

#include <set>

#include "computer/platform/backend.h"

namespace computer::x11 {

// The buttons pressed and not released yet.
struct Pointer {
  std::set<unsigned int> held;
};

// Pointer events become XTest motion and button events at root coordinates.
void postMouse(Display* display, Pointer& pointer, const platform::MouseEvent& event);

// A wheel amount becomes one press and release of a wheel button per line.
void postScroll(Display* display, const platform::ScrollEvent& event);

// Releases the buttons still held.
void releaseButtons(Display* display, Pointer& pointer);

}  // namespace computer::x11
