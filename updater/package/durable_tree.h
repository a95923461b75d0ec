#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// Puts a freshly written tree on disk before anything names it: every file's content, every
// folder's entries, and the entries of the folders from stopAt down to the tree's parent.
base::Result<void> flushTree(const std::string& dir, const std::string& stopAt);

}  // namespace updater
