#include "computer/pointer.h"

namespace computer {

// Not served yet: answered like any op without a handler.
void pointerOp(const Json&, const RequestId& id) { fail(id, "unknown op \"pointer\""); }

}  // namespace computer
