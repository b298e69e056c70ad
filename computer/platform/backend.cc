#include "computer/platform/backend.h"

#include <unistd.h>

#include "computer/platform/stop_flag.h"

namespace computer::platform {

void Backend::pause(uint32_t micros) {
  // A stop signal cuts the pause short, and none is made once one is pending: the
  // request ends quickly and close() releases what is held.
  if (!stopRequested()) ::usleep(micros);
}

}  // namespace computer::platform
