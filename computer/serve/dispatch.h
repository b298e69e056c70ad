// The dispatcher: picks the handler of a request's "op" and makes sure every request
// ends in exactly one response line. Main thread only; the request is borrowed.
#pragma once

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

// A handler answers one request through ok or fail, or raises an error.
using Handler = void (*)(platform::Backend& backend, const Json& request, const RequestId& id);

struct Op {
  const char* name;
  Handler handler;
};

// Writes exactly one response for `request` (a JSON object). Never ends the process.
void handle(platform::Backend& backend, const Json& request);

}  // namespace computer
