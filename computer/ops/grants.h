// The permission probes, the permission report, the "grants" op and the --grants
// mode. Main thread only; every probe asks the system afresh, nothing is kept.
#pragma once

#include "computer/platform/backend.h"
#include "computer/serve/response.h"

namespace computer {

bool screenGranted(platform::Backend& backend);             // never prompts
void requestScreenAccess(platform::Backend& backend);       // may prompt; answer ignored
bool inputGranted(platform::Backend& backend, bool prompt);  // prompts only when asked
bool secureInputActive(platform::Backend& backend);

// {"screen", "input", "secureInput", optional "frontmostPid"}, read in that order.
Json grantsJSON(platform::Backend& backend, bool prompt);

// The "grants" op: prompts only for a JSON true "prompt"; never fails.
void grantsOp(platform::Backend& backend, const Json& request, const RequestId& id);

// The --grants mode: writes {"ok": true, "grants", "displays"} as one line.
void grantsMode(platform::Backend& backend, bool prompt);

}  // namespace computer
