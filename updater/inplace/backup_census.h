#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace updater::inplace {

// How much a backup holds, to tell a whole backup from one that lost files since.
struct BackupCensus {
  int64_t entries = 0;  // files, folders and links below the backup folder
  int64_t bytes = 0;    // the sizes of its regular files added up
  bool operator==(const BackupCensus&) const = default;
};

// Counts the backup folder's content; fails when the folder cannot be walked.
base::Result<BackupCensus> takeBackupCensus(const std::string& backupDir);

// Fails with a clear error unless the backup folder exists and holds what the census says.
base::Result<void> checkBackupWhole(const std::string& backupDir, const BackupCensus& expected);

}  // namespace updater::inplace
