// Update flows this build does not carry yet: each says so and ends with its own code.
#include <cstdio>

#include "updater/program/exit_codes.h"
#include "updater/program/flows.h"

namespace updater {

int runIsolatedUpdate(updateLogger& log, updateOptions options) {
  log.Logf("isolated update is not available yet: exe={} install-dir={}", options.exe,
           options.installDir);
  std::fprintf(stderr, "isolated update is not available yet\n");
  return kExitNotAvailable;
}

}  // namespace updater
