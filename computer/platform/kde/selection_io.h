// SPDX-License-Identifier: MIT
// Moving a selection's bytes through the pipes that applications hand over: whole or not
// at all, never waiting past a deadline. Any thread; descriptors stay the caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace computer::kde {

// Writes every byte to `fd`, waiting while the reader is slow, for at most `patience`
// in all. False when the reader went away or did not read in time. SIGPIPE is not raised.
bool writeWhole(int fd, const std::string& bytes, std::chrono::milliseconds patience);

// Waits until the reader of the pipe whose write end is `fd` has taken every byte
// written; false after `patience`. A toolkit that is still reading when the clipboard
// changes may drop what it read.
bool waitDrained(int fd, std::chrono::milliseconds patience);

// Reads `fd` to its end. nullopt when the deadline passes first or reading fails.
std::optional<std::string> readWhole(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace computer::kde
