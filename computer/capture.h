// The "capture" op. Main thread only; the request is borrowed for the call.
#pragma once

#include "computer/response.h"

namespace computer {

void captureOp(const Json& request, const RequestId& id);

}  // namespace computer
