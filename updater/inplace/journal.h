#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace updater::inplace {

// The journal's file name at the top of the installation: the updater's own bookkeeping.
inline constexpr const char* kJournalName = ".update-journal";

// What a running in-place update records before its first change to the installation, so that
// a later run can bring the installation back if this one never finishes.
struct UpdateJournal {
  std::string backup;  // absolute path of the complete backup folder
  std::string oldVersion;
  std::string newVersion;
  std::string stage;                  // one of the stages below
  int64_t pid = 0;                    // the updater that wrote it
  std::vector<std::string> preserve;  // the preserve list the restore must keep
  int64_t backupEntries = 0;          // files, folders and links in the backup
  int64_t backupBytes = 0;            // the sizes of its files added up
  // Preserved items the update wrote to under another name, for a restore to put back.
  std::vector<std::string> touchedPreserved = {};
};

// Before the backup's first byte: the installation is untouched, the backup may be partial.
inline constexpr const char* kStageBackingUp = "backing-up";
inline constexpr const char* kStageExtracting = "extracting";
inline constexpr const char* kStageStarting = "starting";
inline constexpr const char* kStageRollingBack = "rolling-back";
// The installation is whole again, as the new version or as the old one: only the backup is
// left to remove.
inline constexpr const char* kStageCommitted = "committed";
inline constexpr const char* kStageRolledBack = "rolled-back";

std::string encodeJournal(const UpdateJournal& journal);
// Fails on anything but a whole journal: a JSON object with an absolute backup path, a known
// stage and counts that are not negative.
base::Result<UpdateJournal> decodeJournal(std::string_view text);

std::string journalPath(const std::string& installDir);

// The installation's journal; none (and no error) when there is no journal file.
base::Result<std::optional<UpdateJournal>> readJournal(const std::string& installDir);

// Writes the journal atomically, its folder flushed.
base::Result<void> writeJournal(const std::string& installDir, const UpdateJournal& journal);

// Removes the journal and flushes the folder; a missing journal is not an error.
base::Result<void> removeJournal(const std::string& installDir);

}  // namespace updater::inplace
