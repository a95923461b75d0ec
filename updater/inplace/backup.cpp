#include "updater/inplace/backup.h"

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/chrono.h>

#include "base/utf8_path.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/tree_walk.h"
#include "updater/package/entry_names.h"
#include "updater/package/paths.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kBookkeepingNames = {
    ".updater.lock",     ".installer-maintenance", "update-result.json",
    ".update-confirmed", ".update-journal",        "logs"};

// Local time to the second, so 5 March 2024 14:07:09 gives "20240305_140709". Two runs can get the
// same stamp, which backupInstall settles with a suffix.
std::string localStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm local = fmt::localtime(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// The first of the stamped name and its numbered forms that nothing holds yet.
base::Result<std::string> freeBackupName(const std::string& stamped) {
  std::string backupDir = stamped;
  for (int n = 2;; ++n) {
    const auto taken = platform::pathExists(backupDir);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return backupDir;
    if (n > 99) return std::unexpected(base::pathError("mkdir", stamped, EEXIST));
    backupDir = stamped + "_" + std::to_string(n);
  }
}

// Makes the backup folder itself new: a folder left by an earlier run must never be mixed
// into this backup.
base::Result<void> createBackupFolder(const std::string& backupDir) {
  const std::string parent = base::pathToUtf8(base::utf8ToPath(backupDir).parent_path());
  if (auto made = platform::makeDirectories(parent, 0755); !made) return made;
  if (auto made = platform::createDirectory(backupDir, 0755); !made) return made;
  return platform::setFileMode(backupDir, 0755);
}

base::Result<void> copyInstallation(const std::string& installDir, const std::string& backupDir,
                                    const RetryPolicy& retry) {
  return copyTreeInto(
      installDir, backupDir,
      [&](const std::string& relative) { return shouldSkipForBackup(relative, backupDir); }, retry);
}

}  // namespace

bool isBookkeepingName(std::string_view name) {
  if (name.find(".backup_") != std::string_view::npos) return true;
  for (const auto bookkeeping : kBookkeepingNames) {
    if (name == bookkeeping) return true;
  }
  return false;
}

bool isUpdaterOwnEntry(std::string_view resolvedName) {
  if (resolvedName.empty()) return false;
  return isBookkeepingName(entryNameKey(topLevelName(resolvedName)));
}

std::string backupDirectoryName(const std::string& absoluteInstallDir, const std::string& stamp) {
  return absoluteInstallDir + ".backup_" + stamp;
}

bool shouldSkipForBackup(std::string_view relativePath, const std::string& backupDir) {
  // Both separators end the first component, so "logs/a.txt" and "logs\a.txt" are each judged as
  // "logs".
  const std::string_view first = relativePath.substr(0, relativePath.find_first_of("/\\"));
  const std::string backupName = base::pathToUtf8(base::utf8ToPath(backupDir).filename());
  // The check for an empty name matters: each string starts with "", so a backup path without a
  // file name would otherwise skip the whole installation.
  return (!backupName.empty() && first.starts_with(backupName)) || isBookkeepingName(first);
}

base::Result<std::string> backupInstall(const std::string& installDir, updateLogger& log,
                                        const RetryPolicy& retry, const BackupNamed& named) {
  (void)log;
  const auto absolute = absolutePath(installDir);
  if (!absolute) return std::unexpected(absolute.error());
  // A folder of that name left by someone else, or a retry within the same second, takes the
  // next free name instead of failing.
  const auto backupDir = freeBackupName(backupDirectoryName(*absolute, localStamp()));
  if (!backupDir) return std::unexpected(backupDir.error());
  if (named) {
    if (auto noted = named(*backupDir); !noted) return std::unexpected(noted.error());
  }
  // Made by someone else since it was found free: not ours to fill, nor to remove.
  if (auto made = createBackupFolder(*backupDir); !made) return std::unexpected(made.error());

  if (auto copied = copyInstallation(*absolute, *backupDir, retry); !copied) {
    (void)removeOwnTree(*backupDir);
    return base::failWrap("备份过程出错: ", copied.error());
  }
  return *backupDir;
}

}  // namespace updater::inplace
