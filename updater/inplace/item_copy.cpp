#include "updater/inplace/item_copy.h"

#include "base/utf8_path.h"
#include "platform/disk_flush.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "updater/program/copy.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

// The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
// bits, so 04755 stays 04755.
unsigned modeOf(const TreeItem& item) {
  return unsigned(item.status.permissions()) & 07777;
}

// Flushes the copied files and the folders whose entries changed, with the target and its
// parent, once the copy is done. One pass for all: nothing depends on their order, and a second
// pass would wait for a second round of journal commits.
base::Result<void> flushCopied(std::vector<std::string> written, const std::string& targetDir) {
  written.push_back(targetDir);
  // Appending ".." before normalizing gives the parent with or without a trailing slash:
  // "/opt/app" and "/opt/app/" both yield "/opt/", while parent_path would turn the second into
  // "/opt/app".
  written.push_back(base::pathToUtf8((base::utf8ToPath(targetDir) / "..").lexically_normal()));
  return platform::flushPaths(written).status;
}

}  // namespace

base::Result<void> copyItemTo(const TreeItem& item, const std::string& target,
                              const RetryPolicy& retry) {
  const unsigned mode = modeOf(item);
  if (fs::is_symlink(item.status)) return copySymlink(base::pathToUtf8(item.path), target);
  // A 0555 folder is made with 0755 here and gets 0555 back in finishFolder.
  if (fs::is_directory(item.status)) return platform::makeDirectories(target, mode | 0700);
  if (!fs::is_regular_file(item.status)) return {};
  if (auto copied = copyFileUnflushed(base::pathToUtf8(item.path), target, mode, retry); !copied) {
    return copied;
  }
  return platform::setFileMode(target, mode);
}

base::Result<void> finishFolder(const TreeItem& item, const std::string& target) {
  return platform::setFileMode(target, modeOf(item));
}

base::Result<void> copyTreeInto(const std::string& sourceDir, const std::string& targetDir,
                                const std::function<bool(const std::string&)>& skip,
                                const RetryPolicy& retry) {
  const fs::path target = base::utf8ToPath(targetDir);
  std::vector<std::string> written;  // files and folders, to flush
  TreeVisitor visitor;
  visitor.visit = [&](const TreeItem& item) -> base::Result<WalkStep> {
    if (skip(item.relative)) return WalkStep::skip;
    const std::string itemTarget = base::pathToUtf8(target / base::utf8ToPath(item.relative));
    auto copied = copyItemTo(item, itemTarget, retry);
    if (!copied) return std::unexpected(copied.error());
    if (item.isDirectory() || fs::is_regular_file(item.status)) written.push_back(itemTarget);
    return WalkStep::enter;
  };
  visitor.leave = [&](const TreeItem& item) {
    return finishFolder(item, base::pathToUtf8(target / base::utf8ToPath(item.relative)));
  };
  auto walked = walkTree(sourceDir, visitor);
  auto flushed = flushCopied(std::move(written), targetDir);
  // A walk error outranks a flush error, but the flush has run either way.
  return walked ? flushed : walked;
}

}  // namespace updater::inplace

namespace updater::inplace {

base::Result<void> removeOwnTree(const std::string& path) {
  return platform::removeOwnedTree(path);
}

}  // namespace updater::inplace
