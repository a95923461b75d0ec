#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace updater::inplace {

// One item met by walkTree.
struct TreeItem {
  std::filesystem::path path;           // full path
  std::string relative;                 // "/"-separated, relative to the walked root
  std::filesystem::file_status status;  // of the item itself, links not followed
  bool isDirectory() const { return std::filesystem::is_directory(status); }
};

enum class WalkStep { enter, skip };  // skip: a folder's subtree is passed over

struct TreeVisitor {
  // Called for every item below the root, each folder before its content.
  std::function<base::Result<WalkStep>(const TreeItem&)> visit;
  // Called for each entered folder once its content is done (may be empty).
  std::function<base::Result<void>(const TreeItem&)> leave = {};
};

// Walks the tree below root in lexical order of names without following symbolic links. The
// first error, from the file system or a callback, ends the walk and is answered.
base::Result<void> walkTree(const std::string& root, const TreeVisitor& visitor);

// The entries of a folder sorted by name; links are not followed.
base::Result<std::vector<std::filesystem::path>> sortedEntries(const std::filesystem::path& dir);

}  // namespace updater::inplace
