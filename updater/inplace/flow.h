#pragma once

#include "updater/inplace/timings.h"
#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater::inplace {

// The in-place update: takes the lock and the maintenance marker, checks the package, backs the
// installation up, unpacks the package over it, starts the new version and probes its health;
// any failure after the backup restores it and starts the old version again. Answers the exit
// code.
int runInPlaceFlow(updateLogger& log, const updateOptions& options, const InPlaceTimings& timings);

}  // namespace updater::inplace
