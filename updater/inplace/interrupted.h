#pragma once

#include <optional>
#include <string>

#include "updater/inplace/timings.h"
#include "updater/program/logger.h"

namespace updater::inplace {

// Completes an in-place update that an earlier run left unfinished. Call with the updater lock
// held. Without a journal it does nothing. With one, it restores the installation from the
// recorded backup as the rollback does (preserved paths kept), records a failed result, removes
// the backup and then the journal, and answers nothing so the caller goes on. A journal from
// before the installation changed, or after it was whole again, only has its backup removed. A
// journal that cannot be read, or that names a missing or incomplete backup, changes nothing and
// answers the exit code to stop with; so does a failed restore (which keeps journal and backup).
std::optional<int> completeInterruptedUpdate(const std::string& installDir, updateLogger& log,
                                             const InPlaceTimings& timings);

// Removes what a killed run's atomic writes can leave at the top of the installation and in its
// trusted keys folder (".update-write-*" files), naming each in the log. Call with the updater
// lock held, where no launcher writes into the folder.
void removeStrayTemporaries(const std::string& installDir, updateLogger& log);

// The operator's repair command: takes the lock and the maintenance marker, completes an
// interrupted update and answers the exit code (0 also when there was nothing to repair).
int runRecoverInterruptedCommand(const std::string& installDir, updateLogger& log,
                                 const InPlaceTimings& timings);

}  // namespace updater::inplace
