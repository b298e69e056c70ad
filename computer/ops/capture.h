// The "capture" op: one display as a Base64 PNG, optionally with a preview. Main thread
// only; the request is borrowed; the capture and its buffers are released before return.
#pragma once

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

// Checks, in this order: the display ("no such display"), the screen-recording
// permission, the capture ("the display could not be captured"), the encoding ("the
// capture could not be encoded"). Success: {"mimeType", "data", "width", "height",
// optional "preview"}.
void captureOp(platform::Backend& backend, const Json& request, const RequestId& id);

}  // namespace computer
