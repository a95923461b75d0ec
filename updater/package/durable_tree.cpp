/*
 * Forces a finished tree to disk from the inside out: file contents, then the folders within the
 * tree and its root, then the parent folders one by one up to stopAt. The first failure ends the
 * work and is returned.
 */
#include "updater/package/durable_tree.h"

#include <filesystem>
#include <vector>

#include "base/utf8_path.h"
#include "platform/disk_flush.h"
#include "platform/files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

struct TreePaths {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

base::Result<TreePaths> listTree(const std::string& dir) {
  TreePaths paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base::utf8ToPath(dir), ec), end; it != end;
       it.increment(ec)) {
    if (ec) break;
    // Reads the entry itself, not its target, so a symbolic link lands in neither list.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) paths.folders.push_back(base::pathToUtf8(it->path()));
    if (fs::is_regular_file(status)) paths.files.push_back(base::pathToUtf8(it->path()));
  }
  // An error also ends the iteration, so it is tested after the loop; a partial list must not pass
  // for the whole tree.
  if (ec) return std::unexpected(base::pathError("read", dir, ec.value()));
  paths.folders.push_back(dir);
  return paths;
}

// Files first, then the folders naming them, each batch from several threads at once.
base::Result<void> flushContent(const std::string& dir) {
  const auto paths = listTree(dir);
  if (!paths) return std::unexpected(paths.error());
  if (auto files = platform::flushPaths(paths->files).status; !files) return files;
  return platform::flushPaths(paths->folders).status;
}

}  // namespace

base::Result<void> flushTree(const std::string& dir, const std::string& stopAt) {
  if (auto flushed = flushContent(dir); !flushed) return flushed;
  const fs::path top = base::utf8ToPath(stopAt).lexically_normal();
  // For dir "/a/b/c" and stopAt "/a" this flushes "/a/b", then "/a". If stopAt is not among the
  // parents, the walk ends before the file system root.
  for (fs::path folder = base::utf8ToPath(dir).lexically_normal().parent_path();
       !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
    if (auto synced = platform::syncDirectory(base::pathToUtf8(folder)); !synced) return synced;
    if (folder == top) break;
  }
  return {};
}

}  // namespace updater
