// The "pointer" op. Main thread only; the request is borrowed for the call.
#pragma once

#include "computer/response.h"

namespace computer {

void pointerOp(const Json& request, const RequestId& id);

}  // namespace computer
