// The X11 form of captureDisplay: the root window's pixels over a monitor's rectangle,
// through a kept shared-memory segment in strips, else through the socket. Main thread,
// but any thread may wait for rows; the backend owns its KeptSegment; an image owns its
// XImage and borrows the connection and the segment, so it is dropped before close().
#pragma once

#include <memory>
#include <optional>

#include "computer/platform/backend.h"
#include "computer/platform/x11/x11_connection.h"

namespace computer::x11 {

// A shared-memory segment attached to the server (defined where it is used).
struct Segment;

// The segment kept between captures: the server takes a page fault per 4 KiB the first
// time it writes a segment, which on a fresh segment for every capture costs tens of
// milliseconds at 3840x2160. Its size is that of the largest display captured so far,
// so memory stays flat. An image that borrows it holds a second reference.
struct KeptSegment {
  std::shared_ptr<Segment> segment;
};

std::optional<platform::Image> captureDisplay(Connection& connection, KeptSegment& kept,
                                              const platform::Rect& bounds);

// Gives the kept segment back to the server and forgets it, unless an image still
// borrows it (then that image's reference frees the memory when it goes).
void dropKeptSegment(Connection& connection, KeptSegment& kept);

}  // namespace computer::x11
