#include "computer/keyboard.h"

namespace computer {

// Not served yet: answered like any op without a handler.
void keyOp(const Json&, const RequestId& id) { fail(id, "unknown op \"key\""); }

}  // namespace computer
