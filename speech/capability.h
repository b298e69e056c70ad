// The capability report: what the machine's speech recognition offers for one locale
// and the authorization state. Stateless, any thread; never asks for permission.
#pragma once

#include <string>

#include "speech/serve/event_line.h"

namespace speech {

// The "authStatus" name of a platform status number: 0 "notDetermined", 1 "denied",
// 2 "restricted", 3 "authorized", anything else "unknown".
std::string authStatusName(int status);

// The "capability" event for `locale` (echoed exactly as received), with its eight keys;
// both locale arrays sorted in byte order.
Json capabilityPayload(const std::string& locale);

}  // namespace speech
