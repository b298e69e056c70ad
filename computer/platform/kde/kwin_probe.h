// SPDX-License-Identifier: MIT
// Whether $WAYLAND_DISPLAY names a KWin: the globals only KWin offers every client.
// Main thread; connects briefly and keeps nothing.
#pragma once

#include <string>
#include <vector>

namespace computer::kde {

// True when the interface names include one of KWin's own (its output devices, output
// order or Plasma shell), which no other compositor offers.
bool namesKwin(const std::vector<std::string>& interfaces);

// Connects to $WAYLAND_DISPLAY and asks namesKwin of its globals; false without an answer.
bool waylandIsKwin();

}  // namespace computer::kde
