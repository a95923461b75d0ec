#pragma once

#include <optional>
#include <string>

namespace updater {

// The environment hooks tests use to shorten waits or stop at a step. Only test builds
// (VISTEL_TEST_HOOKS) know their names and read them; in a release build every hook reads as
// unset and a pause does nothing.
enum class TestHook {
  launcherTimings,  // launcher, reconcile and recover waits, see launcher/timings.h
  launcherPause,    // the launcher step to stop at for good
  inPlaceTimings,   // see inplace/timings.h
  isolatedTimings,  // see isolated/timings.h
  tempRoom,         // bytes the temporary folder is taken to have free at most (package copy)
};

// The hook's value from the environment; nothing when unset or in a release build.
std::optional<std::string> testHook(TestHook hook);

// Stops the launcher here for good when the launcherPause hook names this step, so a test can
// kill it at exactly this point. Does nothing otherwise.
void launcherPauseAt(const char* step);

}  // namespace updater
