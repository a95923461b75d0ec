/*
 * Measures a backup as a number of entries and a sum of bytes, and later compares a fresh
 * measurement with the recorded one. The flow takes the census right after the copy and stores it
 * in the journal; the recovery of an interrupted update checks it before restoring anything.
 */
#include "updater/inplace/backup_census.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/utf8_path.h"
#include "updater/inplace/tree_walk.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

}  // namespace

base::Result<BackupCensus> takeBackupCensus(const std::string& backupDir) {
  BackupCensus census;
  auto walked = walkTree(backupDir, {.visit = [&](const TreeItem& item) -> base::Result<WalkStep> {
                           ++census.entries;
                           // Folders and links count as entries but add no bytes. A size that
                           // cannot be read fails the census, because a guessed total would make
                           // the later comparison meaningless.
                           if (fs::is_regular_file(item.status)) {
                             std::error_code ec;
                             const auto size = fs::file_size(item.path, ec);
                             if (ec) {
                               return std::unexpected(base::pathError(
                                   "stat", base::pathToUtf8(item.path), ec.value()));
                             }
                             census.bytes += int64_t(size);
                           }
                           return WalkStep::enter;
                         }});
  if (!walked) return std::unexpected(walked.error());
  return census;
}

base::Result<void> checkBackupWhole(const std::string& backupDir, const BackupCensus& expected) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused here just like a
  // missing path.
  if (!fs::is_directory(fs::symlink_status(base::utf8ToPath(backupDir), ec))) {
    return base::fail("备份 " + backupDir + " 不存在 / Backup missing");
  }
  const auto found = takeBackupCensus(backupDir);
  if (!found)
    return base::failWrap("备份 " + backupDir + " 无法读取 / Backup unreadable: ", found.error());
  // Both numbers must match exactly: 3 entries expected and 2 found fails, and so does an extra
  // file. Contents are not compared.
  if (*found != expected) {
    return base::fail(
        fmt::format("备份 {} 不完整：应有 {} 项 {} 字节，实有 {} 项 {} 字节 / Backup incomplete",
                    backupDir, expected.entries, expected.bytes, found->entries, found->bytes));
  }
  return {};
}

}  // namespace updater::inplace
