#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "updater/coordination/retry.h"
#include "updater/procs/processes.h"
#include "updater/program/logger.h"

namespace updater::inplace {

// Empties dir except the bookkeeping names at its top and the preserved paths. A folder that is
// not preserved itself but holds preserved paths deeper inside is cleaned around them. Goes on
// past a failed removal (logged) and answers the first one.
base::Result<void> cleanDir(const std::string& dir, const std::set<std::string>& preserveSet,
                            updateLogger& log, const RetryPolicy& retry = {});

// Brings the installation back to the backup: cleans it, then copies every item of the backup
// that is not preserved into it. Preserved paths keep what the installation holds.
base::Result<void> restoreBackup(const std::string& backupDir, const std::string& installDir,
                                 const std::vector<std::string>& preserve, updateLogger& log,
                                 const RetryPolicy& retry = {});

// restoreBackup after stopping every process that runs from the installation; changes nothing
// when they cannot be stopped.
base::Result<void> restoreBackupSafely(const std::string& backupDir, const std::string& installDir,
                                       const std::vector<std::string>& preserve, updateLogger& log,
                                       const ProcessWaits& waits = {},
                                       const RetryPolicy& retry = {});

}  // namespace updater::inplace
