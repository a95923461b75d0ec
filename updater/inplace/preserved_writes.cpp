#include "updater/inplace/preserved_writes.h"

#include <filesystem>

#include "base/utf8_path.h"
#include "platform/disk_flush.h"
#include "platform/fs_ops.h"
#include "platform/path_identity.h"
#include "updater/inplace/item_copy.h"
#include "updater/inplace/preserve.h"
#include "updater/inplace/tree_walk.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

// Puts one item of the backup (a file, a link or a whole folder) at target.
base::Result<void> copyBack(const fs::path& source, const std::string& target,
                            const RetryPolicy& retry) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(source, ec);
  if (ec || !fs::exists(status)) return {};  // the update made it: removed is restored
  const TreeItem item{source, base::pathToGenericUtf8(source.filename()), status};
  if (auto copied = copyItemTo(item, target, retry); !copied) return copied;
  if (item.isDirectory()) {
    if (auto copied = copyTreeInto(
            base::pathToUtf8(source), target, [](const std::string&) { return false; }, retry);
        !copied) {
      return copied;
    }
    if (auto finished = finishFolder(item, target); !finished) return finished;
  }
  return platform::flushPaths({target}).status;
}

}  // namespace

PreservedLandings::PreservedLandings(const std::string& installDir,
                                     const std::vector<std::string>& preserve)
    : installIdentity_(platform::pathIdentity(installDir)),
      preserveSet_(normalizePreserve(preserve)) {}

std::optional<std::string> PreservedLandings::of(const std::string& target) const {
  if (!installIdentity_) return std::nullopt;
  const auto identity = platform::pathIdentity(target);
  if (!identity) return std::nullopt;
  const fs::path relative =
      base::utf8ToPath(*identity).lexically_relative(base::utf8ToPath(*installIdentity_));
  const std::string text = base::pathToGenericUtf8(relative);
  if (text.empty() || text == "." || text == ".." || text.starts_with("../")) return std::nullopt;
  if (!isPreservedPath(text, preserveSet_)) return std::nullopt;
  return text;
}

base::Result<void> restoreTouchedPreserved(const std::string& backupDir,
                                           const std::string& installDir,
                                           const std::vector<std::string>& items,
                                           const RetryPolicy& retry) {
  for (const std::string& item : items) {
    const std::string target = base::joinUtf8Path(installDir, item);
    if (auto removed = retryFileOperation([&] { return platform::removeTree(target); }, retry);
        !removed) {
      return removed;
    }
    const fs::path source = base::utf8ToPath(backupDir) / base::utf8ToPath(item);
    if (auto copied = copyBack(source, target, retry); !copied) return copied;
  }
  return {};
}

}  // namespace updater::inplace
