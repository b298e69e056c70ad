// The permission probes, the permission report, the "grants" op and the --grants
// mode. Main thread only; every probe asks the system afresh, nothing is kept.
#pragma once

#include "computer/response.h"

namespace computer {

bool screenGranted();              // never prompts
void requestScreenAccess();        // may prompt; the answer is ignored
bool inputGranted(bool prompt);    // prompts only when prompt is true
bool secureInputActive();

// {"screen", "input", "secureInput", optional "frontmostPid"}, read in that order.
Json grantsJSON(bool prompt);

// The "grants" op: prompts only for a JSON true "prompt"; never fails.
void grantsOp(const Json& request, const RequestId& id);

// The --grants mode: writes {"ok": true, "grants", "displays"} as one line.
void grantsMode(bool prompt);

}  // namespace computer
