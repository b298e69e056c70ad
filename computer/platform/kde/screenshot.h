// SPDX-License-Identifier: MIT
// Screen images through KWin's screenshot interface (org.kde.KWin.ScreenShot2 on the
// session bus): raw pixels through a pipe, laid out as the answer says. Main thread;
// the bus connection is borrowed, the images returned own their pixels.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "computer/image/image.h"

namespace computer::kde {

// The named output (as wl_output names it) at its native pixel size, without the
// pointer. nullopt when KWin refuses (the program is not declared to it), does not know
// the output, or the pixels do not all arrive; `error` then says why.
std::optional<Image> captureScreen(GDBusConnection* bus, const std::string& outputName,
                                   std::string* error = nullptr);

// A rectangle of the layout in logical coordinates, at native resolution.
std::optional<Image> captureArea(GDBusConnection* bus, int32_t x, int32_t y, uint32_t width,
                                 uint32_t height, std::string* error = nullptr);

}  // namespace computer::kde
