#pragma once

#include <string>

#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater {

// The isolated update of a managed executable; answers the exit code.
int runIsolatedUpdate(updateLogger& log, updateOptions options);

// The in-place update with backup and rollback; answers the exit code.
int runInPlaceUpdate(updateLogger& log, const updateOptions& options);

}  // namespace updater
