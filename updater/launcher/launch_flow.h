#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/launcher/release_process.h"
#include "updater/launcher/release_state.h"
#include "updater/launcher/timings.h"
#include "updater/program/logger.h"

namespace updater {

// What the launcher works with while it starts a release.
struct LaunchContext {
  std::string root;
  updateLogger& log;
  const LauncherTimings& timings;
};

// Either a release process to supervise or the exit code to end with.
struct LaunchOutcome {
  std::optional<releaseProcess> process;
  int exitCode = 0;
};

// Starts the current release (no pending release recorded).
LaunchOutcome runNormalStart(const LaunchContext& ctx, const releaseState& state,
                             const std::vector<std::string>& args);

// Gives the pending release its trial: commit on sustained health, otherwise roll back to the
// current release. The state is saved on either outcome.
LaunchOutcome runTrial(const LaunchContext& ctx, releaseState state,
                       const std::vector<std::string>& args);

// Waits for the process's end or a stop signal; answers the exit code.
int superviseRelease(const LaunchContext& ctx, const releaseProcess& process);

}  // namespace updater
