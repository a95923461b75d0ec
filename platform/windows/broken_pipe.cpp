#include "platform/broken_pipe.h"

namespace platform {

// A write to a closed pipe fails with ERROR_NO_DATA here; no signal ends the process.
void ignoreBrokenPipes() {}

}  // namespace platform
