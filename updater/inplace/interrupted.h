#pragma once

#include <optional>
#include <string>

#include "updater/inplace/timings.h"
#include "updater/program/logger.h"

namespace updater::inplace {

// Completes an in-place update that an earlier run left unfinished. Call with the updater lock
// held. Without a journal it does nothing. With one, it restores the installation from the
// recorded backup as the rollback does (preserved paths kept), records a failed result, removes
// the journal and the backup, and answers nothing so the caller goes on. A journal that cannot be
// read, or that names a missing or incomplete backup, changes nothing and answers the exit code
// to stop with; so does a failed restore (which keeps journal and backup).
std::optional<int> completeInterruptedUpdate(const std::string& installDir, updateLogger& log,
                                             const InPlaceTimings& timings);

// The operator's repair command: takes the lock and the maintenance marker, completes an
// interrupted update and answers the exit code (0 also when there was nothing to repair).
int runRecoverInterruptedCommand(const std::string& installDir, updateLogger& log,
                                 const InPlaceTimings& timings);

}  // namespace updater::inplace
