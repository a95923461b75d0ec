#pragma once

#include <string>

#include "updater/program/logger.h"
#include "updater/program/options.h"

namespace updater {

// The isolated update of a managed executable; answers the exit code.
int runIsolatedUpdate(updateLogger& log, updateOptions options);

// The in-place update with backup and rollback; answers the exit code.
int runInPlaceUpdate(updateLogger& log, const updateOptions& options);

// Completes an interrupted in-place update of the installation from its recorded backup, without
// a package; answers the exit code (0 also when nothing was interrupted).
int runInterruptedRecovery(updateLogger& log, const std::string& installDir);

}  // namespace updater
