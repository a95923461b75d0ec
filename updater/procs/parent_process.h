#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace updater {

// The process a --parent-pid value names: nothing for 0, a negative value or one too large to be
// any process's id (such a value must not be narrowed into some other process's id).
std::optional<int> parentProcessId(int64_t pid);

// True when the value names a process that no longer runs; a value too large to be a process's
// id names a process that has gone.
bool parentProcessGone(int64_t pid);

// Waits for the application that asked for the update to exit: `graceful` for it to go by
// itself, then (ensureParentProcessExit) it is ended by force and given `forced` more, but only
// when its program lies inside installDir. Any other process is only waited for: the id comes
// from the command line and may name an unrelated process. A value that names no process
// succeeds at once.
base::Result<void> awaitParentExit(int64_t pid, const std::string& installDir,
                                   std::chrono::milliseconds graceful,
                                   std::chrono::milliseconds forced, updateLogger& log,
                                   const ProcessWaits& waits = {});

}  // namespace updater
