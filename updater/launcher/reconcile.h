#pragma once

#include <string>

#include "base/error.h"
#include "updater/launcher/release_state.h"
#include "updater/launcher/timings.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater {

// Makes the release that the service (options.parentPid) actually runs the current release, with
// nothing pending, after proving it healthy at options.oldVersion. Never deletes a release
// directory. On success `state` holds the saved state; on failure nothing was saved.
base::Result<void> reconcileRunningRelease(const std::string& root, releaseState& state,
                                           updateLogger& log, const updateOptions& options,
                                           const LauncherTimings& timings = launcherTimings());

}  // namespace updater
