/*
 * Copies an installation into a time-stamped sibling folder that a rollback can restore from, and
 * decides which names belong to the updater rather than to the program. One list of names serves
 * both directions: shouldSkipForBackup keeps those items out of the copy, and isUpdaterOwnEntry
 * lets the extraction keep package entries off them. backupInstall makes the path absolute, claims
 * a folder name nobody has used yet, then copies. If the copy fails, it tries to remove the
 * partial folder before it answers the error.
 */
#include "updater/inplace/backup.h"

#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/chrono.h>

#include "base/utf8_path.h"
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

// Makes the backup folder itself new: a folder left by an earlier run must never be mixed
// into this backup.
base::Result<void> createBackupFolder(const std::string& backupDir) {
  std::error_code ec;
  const fs::path folder = base::utf8ToPath(backupDir);
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(base::pathError("mkdir", backupDir, ec.value()));
  // create_directory answers false without an error when the folder already exists. That case is
  // turned into EEXIST, the code backupInstall looks for to try another name.
  if (!fs::create_directory(folder, ec)) {
    return std::unexpected(base::pathError("mkdir", backupDir, ec ? ec.value() : EEXIST));
  }
  fs::permissions(folder, fs::perms(0755), ec);
  return {};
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
                                        const RetryPolicy& retry) {
  (void)log;
  const auto absolute = absolutePath(installDir);
  if (!absolute) return std::unexpected(absolute.error());
  // A run killed during its backup leaves that folder; a retry within the same second takes the
  // next free name instead of failing.
  const std::string stamped = backupDirectoryName(*absolute, localStamp());
  std::string backupDir = stamped;
  auto made = createBackupFolder(backupDir);
  // Tries "_2" to "_99" after the plain stamp, 99 names in all. An error other than EEXIST ends
  // the loop at once, since another name would not help.
  for (int n = 2; !made && made.error().hasCode(EEXIST) && n <= 99; ++n) {
    backupDir = stamped + "_" + std::to_string(n);
    made = createBackupFolder(backupDir);
  }
  if (!made) return std::unexpected(made.error());

  if (auto copied = copyInstallation(*absolute, backupDir, retry); !copied) {
    (void)removeOwnTree(backupDir);
    return base::failWrap("备份过程出错: ", copied.error());
  }
  return backupDir;
}

}  // namespace updater::inplace
