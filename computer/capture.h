// The "capture" op: one display's contents as a PNG (and optionally a preview PNG), in
// Base64. Main thread only; the request is borrowed for the call; the captured image
// and every buffer made from it are released before the op returns.
#pragma once

#include "computer/response.h"

namespace computer {

// Checks, in this order: the display ("no such display"), the screen-recording
// permission, the capture ("the display could not be captured"), the encoding ("the
// capture could not be encoded"). Success: {"mimeType", "data", "width", "height",
// optional "preview"}.
void captureOp(const Json& request, const RequestId& id);

}  // namespace computer
