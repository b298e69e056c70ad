#include "computer/capture.h"

namespace computer {

// Not served yet: answered like any op without a handler.
void captureOp(const Json&, const RequestId& id) { fail(id, "unknown op \"capture\""); }

}  // namespace computer
