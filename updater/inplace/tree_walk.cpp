/*
 * Walks a folder tree depth first, calling visit before a folder's content and leave after it.
 * walkFolder calls itself for subfolders and works from lists that sortedEntries has read to the
 * end, so no directory iterator is open while a callback runs.
 */
#include "updater/inplace/tree_walk.h"

#include <algorithm>

#include "base/utf8_path.h"

namespace updater::inplace {
namespace {

namespace fs = std::filesystem;

base::Result<void> walkFolder(const fs::path& dir, const std::string& relative,
                              const TreeVisitor& visitor) {
  auto entries = sortedEntries(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const fs::path& path : *entries) {
    std::error_code ec;
    // Names directly below the root get no leading slash: "a", then "a/b".
    TreeItem item{path,
                  relative.empty() ? base::pathToUtf8(path.filename())
                                   : relative + "/" + base::pathToUtf8(path.filename()),
                  fs::symlink_status(path, ec)};
    if (ec) return std::unexpected(base::pathError("lstat", base::pathToUtf8(path), ec.value()));
    auto step = visitor.visit(item);
    if (!step) return std::unexpected(step.error());
    // A link to a folder has the status of a link, so it is not entered. Items that stop here get
    // no leave call.
    if (*step == WalkStep::skip || !item.isDirectory()) continue;
    if (auto walked = walkFolder(path, item.relative, visitor); !walked) return walked;
    if (visitor.leave) {
      if (auto left = visitor.leave(item); !left) return left;
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<fs::path>> sortedEntries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(base::pathError("open", base::pathToUtf8(dir), ec.value()));
  std::vector<fs::path> entries;
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // below sees ec.
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::unexpected(base::pathError("readdir", base::pathToUtf8(dir), ec.value()));
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return entries;
}

base::Result<void> walkTree(const std::string& root, const TreeVisitor& visitor) {
  return walkFolder(base::utf8ToPath(root), "", visitor);
}

}  // namespace updater::inplace
