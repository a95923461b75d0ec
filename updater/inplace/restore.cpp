#include "updater/inplace/restore.h"

#include <filesystem>

#include "base/utf8_path.h"
#include "platform/fs_ops.h"
#include "updater/inplace/backup.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/own_image.h"
#include "updater/inplace/preserve.h"
#include "updater/inplace/tree_walk.h"
#include "updater/package/paths.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

struct Cleaning {
  const std::set<std::string>& preserveSet;
  updateLogger& log;
  const RetryPolicy& retry;
  std::optional<std::string> pinnedImage;
  base::Result<void> firstError{};

  void note(const std::string& name, const base::Error& error) {
    log.Logf("清理 {} 失败: {}", name, error.text());
    // firstError tests true while it holds success, so later failures are logged without replacing
    // the first.
    if (firstError) firstError = std::unexpected(error);
  }
};

bool keepsWhole(const std::string& relative, const std::set<std::string>& preserveSet) {
  return isPreservedPath(relative, preserveSet);
}

base::Result<void> removeEntry(const fs::path& path, const RetryPolicy& retry) {
  return retryFileOperation(
      [&]() -> base::Result<void> { return platform::removeTree(base::pathToUtf8(path)); }, retry);
}

void cleanFolder(const fs::path& dir, const std::string& relative, Cleaning& cleaning);

void cleanEntry(const fs::path& path, const std::string& relative, Cleaning& cleaning) {
  if (keepsWhole(relative, cleaning.preserveSet)) return;
  if (isPinnedImage(relative, cleaning.pinnedImage)) {
    cleaning.log.Logf("正在运行的更新程序 {} 保留原处 / Running updater left in place: {}",
                      relative, relative);
    return;
  }
  std::error_code ec;
  // Only a real folder is cleaned around its preserved content (or the running updater); a link
  // to one is just removed.
  const bool holdsKept = holdsPreservedPath(relative, cleaning.preserveSet) ||
                         holdsPinnedImage(relative, cleaning.pinnedImage);
  if (holdsKept && fs::is_directory(fs::symlink_status(path, ec))) {
    cleanFolder(path, relative, cleaning);
    return;
  }
  if (auto removed = removeEntry(path, cleaning.retry); !removed) {
    cleaning.note(relative, removed.error());
  }
}

void cleanFolder(const fs::path& dir, const std::string& relative, Cleaning& cleaning) {
  auto entries = sortedEntries(dir);
  if (!entries) {
    cleaning.note(relative, entries.error());
    return;
  }
  for (const fs::path& path : *entries) {
    cleanEntry(path, relative + "/" + base::pathToUtf8(path.filename()), cleaning);
  }
}

}  // namespace

base::Result<void> cleanDir(const std::string& dir, const std::set<std::string>& preserveSet,
                            updateLogger& log, const RetryPolicy& retry) {
  auto entries = sortedEntries(base::utf8ToPath(dir));
  if (!entries) return std::unexpected(entries.error());
  Cleaning cleaning{preserveSet, log, retry, pinnedImageIn(dir)};
  for (const fs::path& path : *entries) {
    const std::string name = base::pathToUtf8(path.filename());
    if (isBookkeepingName(name)) continue;
    cleanEntry(path, name, cleaning);
  }
  return cleaning.firstError;
}

base::Result<void> restoreBackup(const std::string& backupDir, const std::string& installDir,
                                 const std::vector<std::string>& preserve, updateLogger& log,
                                 const RetryPolicy& retry) {
  const auto absolute = absolutePath(installDir);
  if (!absolute) return std::unexpected(absolute.error());
  const std::set<std::string> preserveSet = normalizePreserve(preserve);
  if (auto cleaned = cleanDir(*absolute, preserveSet, log, retry); !cleaned) {
    return base::failWrap("清理安装目录失败: ", cleaned.error());
  }
  // The running updater stayed in place through the clean: it is the one the backup holds.
  const auto pinned = pinnedImageIn(*absolute);
  return copyTreeInto(
      backupDir, *absolute,
      [&](const std::string& relative) {
        return isPreservedPath(relative, preserveSet) || isPinnedImage(relative, pinned);
      },
      retry);
}

base::Result<void> restoreBackupSafely(const std::string& backupDir, const std::string& installDir,
                                       const std::vector<std::string>& preserve, updateLogger& log,
                                       const ProcessWaits& waits, const RetryPolicy& retry) {
  // Comes before any removal, since a running program could hold its files open or write new ones
  // during the restore.
  if (auto stopped = stopInstallProcesses(installDir, log, waits); !stopped) {
    return base::failWrap("回滚前停止安装目录进程失败: ", stopped.error());
  }
  return restoreBackup(backupDir, installDir, preserve, log, retry);
}

}  // namespace updater::inplace
