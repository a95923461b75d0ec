#pragma once

#include "updater/isolated/timings.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater::isolated {

// The isolated update: unpacks the package into a new release folder, takes over from the
// running service through the handoff folder, installs this program as the launcher over the
// application executable, records the release as pending and waits for the launcher's trial to
// report. Never changes the running release's files. Answers the exit code.
int runIsolatedFlow(updateLogger& log, updateOptions options, const IsolatedTimings& timings);

}  // namespace updater::isolated
