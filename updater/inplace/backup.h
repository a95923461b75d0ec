#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/coordination/retry.h"
#include "updater/program/logger.h"

namespace updater::inplace {

// Top-level names of the installation that belong to the updater's own bookkeeping (backups,
// lock, maintenance marker, result files, logs): never backed up, never cleaned away.
bool isBookkeepingName(std::string_view name);

// Whether a resolved package entry name falls under a bookkeeping name, compared as the file
// system compares names: such entries would overwrite the updater's own files.
bool isUpdaterOwnEntry(std::string_view resolvedName);

// The backup folder of an absolute installation directory at a local time stamp
// "YYYYMMDD_hhmmss": "<dir>.backup_<stamp>", a sibling of the installation.
std::string backupDirectoryName(const std::string& absoluteInstallDir, const std::string& stamp);

// Whether an item (its path relative to the installation) stays out of the backup: judged on
// its first component only.
bool shouldSkipForBackup(std::string_view relativePath, const std::string& backupDir);

// Called with the backup folder's path once it is chosen, before anything is made there; an
// error stops the backup before it starts.
using BackupNamed = std::function<base::Result<void>(const std::string& backupDir)>;

// Copies the whole installation, preserved paths included, into a new backup folder beside it
// and answers that folder. A backup that fails removes itself; the installation is never
// changed.
base::Result<std::string> backupInstall(const std::string& installDir, updateLogger& log,
                                        const RetryPolicy& retry = {},
                                        const BackupNamed& named = {});

}  // namespace updater::inplace
