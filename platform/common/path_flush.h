#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// What each backend gives flushPaths (platform/common/disk_flush.cpp), which spreads the paths
// over worker threads the same way everywhere.
namespace platform::detail {

// Opens one file or folder and flushes it to stable storage; the error names the path.
base::Result<void> flushOnePath(const std::string& path);

// A head start before a batch: work the system can do for all paths at once. May do nothing.
void startBatchFlush(const std::vector<std::string>& paths);

}  // namespace platform::detail
