#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "updater/coordination/retry.h"
#include "updater/inplace/tree_walk.h"

namespace updater::inplace {

// Copies one walked item to target: a folder is created (with its parents) and left writable
// until finishFolder gives it its own mode, so read-only folders can still be filled; a link is
// copied as a link; a regular file with exactly its mode, not yet flushed to disk. Sockets,
// pipes and device nodes hold no content to copy and are passed over.
base::Result<void> copyItemTo(const TreeItem& item, const std::string& target,
                              const RetryPolicy& retry);

// Gives a folder made by copyItemTo the mode of the walked folder.
base::Result<void> finishFolder(const TreeItem& item, const std::string& target);

// Copies the tree under sourceDir into targetDir item by item, passing over every item (and a
// folder's whole subtree) whose relative path skip accepts. Stops at the first failure. What was
// copied (before a failure too) is flushed to disk, all files at once, then the folders.
base::Result<void> copyTreeInto(const std::string& sourceDir, const std::string& targetDir,
                                const std::function<bool(const std::string&)>& skip,
                                const RetryPolicy& retry);

}  // namespace updater::inplace

namespace updater::inplace {

// Removes a tree this updater made (a backup), read-only folders included.
base::Result<void> removeOwnTree(const std::string& path);

}  // namespace updater::inplace
