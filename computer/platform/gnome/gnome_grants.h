// SPDX-License-Identifier: MIT
// The permission probes on GNOME: whether mutter lets this process record a screen cast
// or make a remote-desktop session, whether the screen is locked, and the frontmost
// process. Main thread only; borrow the bus and the running cast.
#pragma once

#include <cstdint>
#include <optional>

#include "computer/platform/gnome/gnome_bus.h"
#include "computer/platform/gnome/gnome_screencast.h"

namespace computer::gnome {

// A running cast answers yes at once; otherwise a session is made and stopped again
// (no dialog: mutter answers any process of the user on the session bus).
bool screenCastAllowed(GnomeBus& bus, GnomeScreenCast& cast);
bool remoteDesktopAllowed(GnomeBus& bus, GnomeScreenCast& cast);

// The shell's screen lock (org.gnome.ScreenSaver.GetActive); false where nothing offers it.
bool screenLocked(GnomeBus& bus);

// GNOME names no frontmost application to ordinary processes (the shell's own answer
// needs unsafe mode): always nullopt.
std::optional<int32_t> frontmostProcess(GnomeBus& bus);

}  // namespace computer::gnome
