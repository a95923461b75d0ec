/*
 * Sets SIGPIPE to ignored process-wide; such writes then return EPIPE.
 */
#include "platform/broken_pipe.h"

#include <signal.h>

namespace platform {

void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
